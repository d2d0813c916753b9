// A 4-bit ripple-carry adder built from full adders, one per bit.
module full_adder (
    input  a,
    input  b,
    input  cin,
    output sum,
    output cout
);
  wire p = a ^ b;
  assign sum  = p ^ cin;
  assign cout = (a & b) | (p & cin);
endmodule

module adder4 (
    input  [3:0] a,
    input  [3:0] b,
    input        cin,
    output [3:0] sum,
    output       cout
);
  wire [4:0] c;
  assign c[0] = cin;
  genvar i;
  generate
    for (i = 0; i < 4; i = i + 1) begin : bit
      full_adder fa (
          .a(a[i]),
          .b(b[i]),
          .cin(c[i]),
          .sum(sum[i]),
          .cout(c[i+1])
      );
    end
  endgenerate
  assign cout = c[4];
endmodule
