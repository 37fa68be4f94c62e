#!/usr/bin/python3
"""Reference convolution for ConvolutionTest: reads float32 input (channels x samples) and responses,
writes float64 outputs, using scipy.signal.fftconvolve in double precision.
Usage: fftconvolve_reference.py <folder> <topology> <channels> <samples> <responses> <response samples>"""
import os
import sys

import numpy as np
from scipy.signal import fftconvolve

folder, topology, n, length, count, taps = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:])
x = np.fromfile(os.path.join(folder, "input.f32"), dtype=np.float32).astype(np.float64).reshape(n, length)
r = np.fromfile(os.path.join(folder, "responses.f32"), dtype=np.float32).astype(np.float64)
r = r.reshape(count, -1, taps)
out = np.zeros((n, length))
for k in range(n):
    if topology == 0:
        out[k] = fftconvolve(x.sum(axis=0), r[0, k])[:length]
    elif topology == 1:
        out[k] = fftconvolve(x[k], r[0, k])[:length]
    else:
        out[k] = sum(fftconvolve(x[c], r[k, c])[:length] for c in range(n))
out.tofile(os.path.join(folder, "expected.f64"))
