# The coverage curve of netfaultBench --curve DATA, as an SVG for the README:
#   gnuplot -e "data='curve.dat'; out='docs/netfault-coverage.svg'" bench/netfaultCoverage.gp
set terminal svg size 640,360 dynamic font "sans,11"
set output out
set logscale x 2
set format x "2^{%L}"
set xlabel "random vectors"
set ylabel "faults detected (%)"
set yrange [0:100]
set grid
set key off
set title "netfault: 3,500 gates, 200 inputs, 100 outputs, every fault"
plot data using 1:2 with linespoints lw 2 pt 7 ps 0.6
