// Random vectors for codes8, one every 10 ns, dumped with the ports of the design.
`timescale 1ns / 1ps
module tb;
  reg  [7:0] bin;
  reg  [0:3] sel;
  wire [7:0] gray;
  wire       parity;
  wire [0:3] masked;
  integer    k, seed;

  codes8 dut (
      .bin(bin),
      .sel(sel),
      .gray(gray),
      .parity(parity),
      .masked(masked)
  );

  initial begin
    seed = 18;
    $dumpfile("sim.vcd");
    $dumpvars(1, dut);
    for (k = 0; k < 300; k = k + 1) begin
      {sel, bin} = $random(seed);
      #10;
    end
    $finish;
  end
endmodule
