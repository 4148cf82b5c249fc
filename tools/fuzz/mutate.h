// The mutations that the fuzz drivers share.
//
// mutate takes one of the seed scripts and applies one to four random
// mutations: a byte changed, a fragment of the language inserted, a range
// deleted or doubled, a piece of another script spliced in.  The stream of
// inputs depends only on the generator's state and the seeds, so a run of a
// driver is repeatable from its seed.
#pragma once

#include <random>
#include <string>
#include <vector>

// The whole of a file as bytes ("" when it cannot be read).
std::string read_file(const char* path);

// The fragments a mutation inserts: of the script language, of DXF groups,
// or the bytes of binary counts and lengths (plot files).
enum class fragment_set { script, dxf, binary };

// One input of the stream: a seed mutated 1 to 4 times.
std::string mutate(std::mt19937_64& rng, const std::vector<std::string>& seeds,
                   fragment_set fragments = fragment_set::script);
