// Gray code and parity of a byte, and a nibble masked by a select bus declared [0:3], so that a
// bus whose first index is its most significant bit takes the whole way too.
module codes8 (
    input  [7:0] bin,
    input  [0:3] sel,
    output [7:0] gray,
    output       parity,
    output [0:3] masked
);
  assign gray   = bin ^ (bin >> 1);
  assign parity = ^bin;
  assign masked = sel & bin[7:4];
endmodule
