#pragma once
// Bessel functions of the first kind and their zeros, for the modal resonators (drum heads, plates,
// bells) whose partials sit at the zeros of J_n.
//
// The functions are allocation-free and may run on any thread. besselJZero builds its table of
// 20 orders × 20 zeros on its first call (a few milliseconds); call it from a constructor, never
// first from the audio thread.

// J0 and J1 by the classic rational approximations below 8 and the phase-amplitude forms beyond.
float besselJ0(float x);
float besselJ1(float x);

// J_n(x) for an order n ≥ 0: upward recurrence where |x| > n, Miller's downward recurrence
// elsewhere. A negative order gives 0.
float besselJInteger(int n, float x);

// dJ_n/dx: −J1 for n = 0, else (J_{n−1} − J_{n+1})/2.
float besselJDerivative(int n, float x);

// The k-th positive zero (k from 1) of J_n. Orders 0..19 and zeros 1..20 come from the table;
// beyond it, McMahon's first term (k − 0.25 + n/2)·π. A negative order or a k below 1 gives 0.
float besselJZero(int n, int k);
