// Spectral analysis over ONDRELDLL: windows, amplitude readings, power
// spectral densities as scipy.signal computes them, spectrograms, cross
// spectra, coherence and frequency responses of two channels, streaming
// averages in constant memory (mean, exponential, peak and min hold), peaks,
// tone estimates finer than a bin, sine and two-tone tests; and for sound
// and vibration, the A, C and Z weightings and their filter (IEC 61672-1),
// a sound level meter (Leq, LE, F and S time weighting, Lmax, Lmin, Lpeak),
// fractional-octave bands (IEC 61260-1) from a PSD or a filter bank, band
// RMS and integration to velocity and displacement.
//
//     #include <ondrel/analysis.h>
//
//     auto w = ondrel::windows::flattop(x.size());
//     auto a = ondrel::amplitude_spectrum(x, w);          // a tone of amplitude A reads A
//     auto psd = ondrel::welch(x, 48000.0);               // V^2/Hz, Hann 256, 50 % overlap
//     auto found = ondrel::tones(x, 48000.0, 3);          // frequency and amplitude of 3 tones
//
//     ondrel::Welch stream(48000.0);                      // plans once
//     while (read(chunk)) stream.push(chunk);             // any chunk sizes, constant memory
//     auto average = stream.result();                     // == welch() of everything pushed
//
//     auto h = ondrel::transfer_function(in, out, 48000.0);  // H1 and its coherence
//     ondrel::CrossWelch pair(48000.0);                   // the same over two streams
//
//     auto s = ondrel::sine_test(x, 48000.0);             // THD, THD+N, SNR, SINAD, SFDR, ENOB
//     auto d = ondrel::two_tone_test(x, 96000.0);         // intermodulation products, IMD
//
//     ondrel::SoundLevelMeter meter(48000.0);             // A, F, C peak; samples in Pa
//     meter.push(pa.data(), pa.size());
//     auto l = meter.levels();                            // l.leq LAeq, l.lmax LAFmax, l.lpeak LCpeak
//     auto bands = ondrel::octave_bands(3, 20, 20000);    // third octaves, exact edges
//     auto p = ondrel::band_power(psd, bands);            // the PSD over each band's edges
//     ondrel::OctaveFilterBank bank(48000.0, 3, 20, 20000);  // or class 1 filters over a stream
//     auto v = ondrel::integrate(accel_psd, 1);           // acceleration to velocity
//     double rms = ondrel::band_rms(v, 10, 1000);         // m/s RMS from 10 Hz to 1 kHz
//
// Scaling. The core and <ondrel/spectrum.h> scale every bin by 2/N, DC and
// Nyquist included. The power spectra here (welch, periodogram, spectrogram,
// Welch, Spectrogram) follow scipy.signal instead: |X[k]|^2 times
// 1 / (rate * sum(w^2)) (density, V^2/Hz) or 1 / sum(w)^2 (spectrum, V^2),
// doubled for the one-sided spectrum on every bin except DC and, for even
// nfft, the Nyquist bin, which have no mirror image. So a cosine of
// amplitude A shows in the spectrum scaling as A^2 / 2 (its mean power), a
// constant c, undetrended, as c^2 at DC. amplitude_spectrum keeps the core's
// reading instead: 2 / sum(w) on every bin, so an interior tone of amplitude
// A reads A, and DC reads twice the mean.
//
// Cost. welch, spectrogram, csd, coherence, transfer_function, Welch,
// Spectrogram and CrossWelch make one reusable plan of nfft samples per call
// or per object (FFTW_MEASURE through the core) and never plan per segment.
// The first call at a size in a process pays that planning: measured here,
// about 50 ms at nfft 256 and 0.2 s at 4096, 15 to 60 times the rest of a
// welch() of 10 s of 44.1 kHz samples, and over a second at 65536. Later plans of
// that size reuse FFTW's wisdom and start quickly; to plan once for many
// estimates, keep a Welch, Spectrogram or CrossWelch object and reset() it. amplitude_spectrum, periodogram and
// tones make one transform and use the one-shot path (FFTW_ESTIMATE), which
// plans in microseconds to milliseconds even for millions of samples.
//
// Errors: ondrel::error with a message naming the function and what is wrong
// (window size 0 or longer than the signal, overlap not below the window
// size, nfft below the window size or above 2147483647, a rate not positive
// and finite, a window of the wrong length, all zero or not finite, a sample
// that is not finite, named by its index and, for two channels, its channel;
// samples so large that a power passes the largest double; a result asked of
// a stream before one whole segment). A call that throws has written
// nothing into the caller's objects. std::bad_alloc passes through.
//
// Threads: the free functions are safe from any thread. A Welch,
// Spectrogram, CrossWelch, WeightingFilter, SoundLevelMeter or
// OctaveFilterBank object runs one call at a time; distinct objects may run
// on distinct threads at once.
//
#ifndef ONDREL_ANALYSIS_H
#define ONDREL_ANALYSIS_H

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/windows.h>
#include <ondrel/analysis/spectral.h>
#include <ondrel/analysis/cross.h>
#include <ondrel/analysis/tones.h>
#include <ondrel/analysis/sine.h>
#include <ondrel/analysis/two_tone.h>
#include <ondrel/analysis/weighting.h>
#include <ondrel/analysis/levels.h>
#include <ondrel/analysis/bands.h>
#include <ondrel/analysis/filterbank.h>
#include <ondrel/analysis/vibration.h>

#endif  // ONDREL_ANALYSIS_H
