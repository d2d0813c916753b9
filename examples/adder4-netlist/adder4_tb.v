// A testbench for adder4: every one of the 512 input combinations for 10 ns each, dumped to
// adder4.vcd with the adder's ports.
`timescale 1ns / 1ps
module adder4_tb;
  reg  [3:0] a;
  reg  [3:0] b;
  reg        cin;
  wire [3:0] sum;
  wire       cout;
  integer    k;

  adder4 dut (
      .a(a),
      .b(b),
      .cin(cin),
      .sum(sum),
      .cout(cout)
  );

  initial begin
    $dumpfile("adder4.vcd");
    $dumpvars(1, dut);
    for (k = 0; k < 512; k = k + 1) begin
      {cin, b, a} = k;
      #10;
    end
    $finish;
  end
endmodule
