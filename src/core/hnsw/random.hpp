// RNG: each thread's own random generator for the HNSW build.
//
// Created on a thread's first use and seeded then, once, from 64 bits of
// operating-system entropy, so no two threads share a stream and no build
// takes a seed (two builds of the same data differ). Used by the build's
// shuffle and by every insertion's level draw, nothing else. Never shared
// between threads; it lives as long as its thread.
#pragma once

#include "utils/chacha.hpp"
#include "utils/entropy.hpp"

namespace kavrel::hnsw {

inline thread_local ChaCha12Rng RNG = ChaCha12Rng::from_seed(entropy_u64());

}  // namespace kavrel::hnsw
