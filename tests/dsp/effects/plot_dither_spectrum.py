#!/usr/bin/python3
"""Plots the shaped dither error spectrum that DitheringTest wrote, beside sox's shaped dither of
the same signal. Usage: plot_dither_spectrum.py <build>/dither-plot"""
import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from scipy.io import wavfile
from scipy.signal import welch

folder = sys.argv[1]
data = np.genfromtxt(os.path.join(folder, "shaped-error-spectrum.csv"), delimiter=",", names=True)

rate, lsb = 44100, 2.0 ** -15
t = np.arange(60 * rate) / rate
x = (0.25 * np.sin(2 * np.pi * 440 * t)).astype(np.float32)
with tempfile.TemporaryDirectory() as work:
    source, shaped = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
    wavfile.write(source, rate, x)
    subprocess.run(["sox", "-D", source, "-b", "16", shaped], check=True)
    subprocess.run(["sox", source, "-b", "16", shaped, "dither", "-s"], check=True)
    _, y = wavfile.read(shaped)
error = (y.astype(np.float64) / 32768.0 - x) / lsb
f, p = welch(error, fs=rate, window="hann", nperseg=2048, noverlap=1024, scaling="spectrum")
# Same reference as the test: flat noise of variance 1/4 over the band.
reference = 0.25 * np.sum(np.hanning(2048) ** 2) / np.sum(np.hanning(2048)) ** 2

plt.figure(figsize=(10, 5))
plt.semilogx(data["frequency_hz"], data["measured_db"], label="Zelvane error spectrum (measured)", lw=0.8)
plt.semilogx(data["frequency_hz"], data["ntf_db"], label="noise transfer function of the taps", lw=1.5)
plt.semilogx(f[1:], 10 * np.log10(p[1:] / reference), label="sox dither -s (measured)", lw=0.8, alpha=0.7)
plt.xlim(20, rate / 2)
plt.xlabel("Hz")
plt.ylabel("dB relative to flat TPDF error")
plt.grid(True, which="both", alpha=0.3)
plt.legend()
plt.title("Shaped requantisation error, 16 bits, 44.1 kHz")
out = os.path.join(folder, "shaped-error-spectrum.png")
plt.savefig(out, dpi=110)
print(out)
