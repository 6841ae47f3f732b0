#pragma once
// Where quorvane-probe writes its blocks, as a pure function of the card's
// size, so that the probe and the test that sweeps every wrap size share it.
#include <cstdint>
#include <vector>

// Written after the blocks over the card's start: it pushes them out of the
// card's own write cache, and a block that a wrapping card maps into it is
// overwritten there. Partitioning writes over this region anyway. Real
// counterfeits keep more (one was reported keeping about 256 MB; f3probe
// searches for caches up to 1 GiB): those are caught after the installation,
// which writes far more than any cache holds, by the second look at the
// blocks kept in the swap area. 128 or 256 MiB here would cost 2 or 4 times
// the time before every run (bench/probe.sh).
#ifndef QUORVANE_PROBE_FILLER_MIB
#define QUORVANE_PROBE_FILLER_MIB 64
#endif
constexpr std::uint64_t probe_filler_bytes = std::uint64_t{QUORVANE_PROBE_FILLER_MIB} << 20;

// The blocks' offsets, highest first, on a card of `card_bytes` written in
// blocks of `block_bytes`: the card's last block, one every filler's length
// down to below half the card, and below that every multiple of a power of
// two about a 32nd of the card, for where the card stops keeping data (never
// inside the filler).
//
// Why that catches a wrap at any size W: a card that keeps W bytes maps
// offset x to x mod W. Some multiple kW of W lies in the upper half (W
// itself when W is past half the card, else the right power of two times
// it), and the next block x above kW is less than a filler's length away,
// so x lands at x - kW, inside the filler, which is written after it: its
// read gives back the filler. A card that drops what lies past W loses the
// last block. And W below the filler's length maps every block into it.
std::vector<std::uint64_t> plan_probe_offsets(std::uint64_t card_bytes, std::uint64_t block_bytes,
                                              std::uint64_t filler_bytes = probe_filler_bytes);
