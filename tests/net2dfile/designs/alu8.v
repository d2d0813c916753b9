// A small ALU: the operation is chosen by a case statement; zero flags a result of 0.
module alu8 (
    input      [2:0] op,
    input      [7:0] a,
    input      [7:0] b,
    output reg [7:0] y,
    output           zero
);
  always @* begin
    case (op)
      3'd0: y = a + b;
      3'd1: y = a - b;
      3'd2: y = a & b;
      3'd3: y = a | b;
      3'd4: y = a ^ b;
      3'd5: y = {a[6:0], 1'b0};
      3'd6: y = a < b ? 8'd1 : 8'd0;
      default: y = ~a;
    endcase
  end
  assign zero = y == 8'd0;
endmodule
