// A time-dependent problem of one variable u for the assembly and time
// stepping tests: its equation and boundary conditions given as texts,
// analysed over one region, and the assembly input over a mesh.
#pragma once

#include <vector>

#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/exprparse.h"
#include "fem/asmcheck.h"
#include "fem/assembly/assembly.h"
#include "mesh/model/coremesh.h"

namespace gridhelp {

// A time-dependent problem of one variable u whose conditions lie beside region 1.
struct time_problem {
    asmcheck::one_region_problem P;
    formulas F;
    int side_bc[6] = {};  // by boundary id 1..5
    std::vector<fem::image_link> images;
    std::vector<std::uint8_t> simplex;
    std::vector<int> twins;

    int nscalars = 0;

    // The equation and, per boundary id 1..5, a condition (kind 0: none);
    // with `global`, a global variable v (variable 2) with that equation.
    time_problem(const char* equation, const int kinds[5], const char* const values[5], const char* global = nullptr) {
        P.coded = 1;
        P.dimension = 2;
        P.field_count = 1;
        P.global_count = nscalars = global ? 1 : 0;
        P.compartment_count = 1;
        P.time_dependent = 1;
        for (int v = 1; v <= 1 + nscalars; ++v) {
            P.variables.new_variable(nullptr, textloc{}, v > 1);
            P.names.emplace_back(v == 1 ? "u" : "v");
            P.global_flags.push_back(v > 1 ? 1 : 0);
            P.further_group.append(std::uint16_t(v));
        }
        F.construct(&P);
        P.forms = &F;
        eqns::new_equation(F.equations);
        eqns::set_equation(F.equations, 1, testparse::parse(equation));
        if (global) F.global_equations.define_constraint(F.global_equations.new_constraint(), testparse::parse(global));
        for (int id = 1; id <= 5; ++id) {
            if (!kinds[id - 1]) continue;
            int b = F.bcs.new_bc();
            F.bcs.set_bc(b, testparse::parse(values[id - 1]), kinds[id - 1], 1, 1);
            side_bc[id] = b;
        }
        F.analyze_eq(&P);
    }
    fem::assembly_input input(coremesh& m) {
        fem::assembly_input in;
        in.mesh = &m;
        in.problem = &F;
        in.run = &P;
        in.params = &F.params;
        in.nvars = 1;
        in.nscalars = nscalars;
        in.boundary_bc = [this](int id, int v) { return v == 1 && id >= 1 && id <= 5 ? side_bc[id] : 0; };
        in.images = images;
        in.simplex = simplex;
        in.twins = twins;
        return in;
    }
};

}  // namespace gridhelp
