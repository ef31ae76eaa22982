# Time per call against text size, log-log, for the passes, the
# step-by-step model and the whole program: a straight line of slope 1 is
# linear time, of slope 2 quadratic. Called by bench/run with `data`
# (written by summarize.py, one block per series, headed by its title) and
# `out` (the PNG to write).
set terminal pngcairo size 1000,700 font ",11" enhanced
set output out
set logscale xy
set xtics ("2 KiB" 2048, "16 KiB" 16384, "64 KiB" 65536, "512 KiB" 524288, "2 MiB" 2097152, "4 MiB" 4194304, "16 MiB" 16777216, "64 MiB" 67108864)
set format y "10^{%L}"
set xlabel "text size"
set ylabel "time per call (s)"
set title "mmlconv: time against text size (reference = step-by-step model)" noenhanced
set grid xtics ytics mytics
set key bottom right Left reverse noenhanced box opaque
set xrange [1500:100000000]
# The whole program comes after the eight series of passes and model.
set linetype 9 lc rgb "#808080" dashtype 2
blocks = system("grep -c '^\"' " . data) + 0
plot for [i=0:blocks-1] data index i using 1:2 with linespoints lw 2 pt 7 title columnheader(1)
