// The one start-up of every program.
//
// Before any worker or solver thread starts, a program fills what every
// thread then only reads: the product identity and the program and user
// folder texts, the quadrature rules of the bases, the colour palettes of
// the display lists, and the registrations through which lower layers reach
// higher ones (the mesh's curved cell points, the evaluator's second-basis
// shapes, the expression engine's tree printer and table axis reader).  The
// reference node coordinates and the basis tables are constant data and need
// no step.  The quorvan program, the developer tools, the tests' main and the
// benchmarks all call `startup::initialise` first; it runs once per process.
#pragma once

namespace startup {

// What start-up does with the user's folder.
enum class user_folder {
    create,  // HOME + "quorvan6user", created with mode 0755 when missing (the programs)
    none,    // the user folder text stays empty and nothing is created (tests, benchmarks)
};

// Fills the identity from the build's time ("14:31:20") and date ("Oct 12
// 2012") texts, the folder texts, every program-wide table and every
// registration.  Runs once per process (thread-safe); later calls do nothing.
void initialise(const char* build_time, const char* build_date, user_folder folder = user_folder::create);
// Whether initialise has run to its end.
bool initialised();

}  // namespace startup
