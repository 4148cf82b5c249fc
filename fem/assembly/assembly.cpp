// The assembly's entry points: the residual, source and Jacobian of the
// discrete system (with the value-row scales), and the symmetry measure.
// Each runs the pooled cell pass (assemblypass.cpp) and then the rows of the
// point, scalar, contact, periodic, value and simplex conditions; the equation
// map lives in assemblymap.cpp, the cell terms in assemblycells.cpp, the
// natural and contact sides in assemblysides.cpp, the condition rows in
// assemblyrows.cpp and the mesh-motion columns in assemblymotion.cpp.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/servicethread.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

assembly::assembly(const assembly_input& in) : in_(in) {}

// F of n zeros: a vector of that length already is zeroed in place (on the
// pool when it is long), instead of being given fresh storage whose pages the
// pass would then fault in.
void zeroed(dvector& F, int n, ServiceThreadVector* pool) {
    if (F.count() != n || F.is_view()) {
        F.create(n);
        return;
    }
    struct zeroing {
        double* v;
        static void job(void* arg, int lo, int hi, int) {
            double* v = static_cast<zeroing*>(arg)->v;
            if (lo <= hi) std::fill(v + lo, v + hi + 1, 0.0);
        }
    } z{F.elements() - 1};
    if (pool && pool->count() > 1 && n >= ServiceThreadVector::min_pass_size) pool->run(&zeroing::job, &z, n, "assemblythread");
    else F.fill(0.0);
}

assembly::~assembly() = default;

assembly::workspace& assembly::space(int worker) {
    return *spaces_[std::size_t(worker)];
}

void assembly::residual(dvector& F, const dvector& u, ServiceThreadVector* pool) {
    QV_TRACE("assembly::residual");
    unpack(u, values_);
    refresh_integrals();
    zeroed(F, map_.nunknowns, pool);
    run_pass(pass_residual, &F, nullptr, pool);
    point_rows(pass_residual, &F, nullptr);
    global_rows(pass_residual, &F, nullptr);
    jump_rows(pass_residual, &F, nullptr);
    image_rows(pass_residual, &F, nullptr);
    value_rows(&F, nullptr);
    simplex_rows(pass_residual, &F, nullptr);
}

void assembly::residual(dvector& F, const dvector& u, const dvector& udot, ServiceThreadVector* pool) {
    unpack(udot, dvalues_);
    residual(F, u, pool);
}

void assembly::jacobian(SparseMx& J, const dvector& u, const dvector& udot, ServiceThreadVector* pool) {
    unpack(udot, dvalues_);
    jacobian(J, u, pool);
}

void assembly::source(dvector& S, const dvector& u, ServiceThreadVector* pool) {
    QV_TRACE("assembly::source");
    unpack(u, values_);
    refresh_integrals();
    zeroed(S, map_.nunknowns, pool);
    run_pass(pass_source, &S, nullptr, pool);
    point_rows(pass_source, &S, nullptr);
    jump_rows(pass_source, &S, nullptr);
    image_rows(pass_source, &S, nullptr);
    for (int r = 1; r <= map_.nunknowns; ++r)
        if (map_.row_fixed[std::size_t(r)]) S[r] = 0;
    simplex_rows(pass_source, &S, nullptr);  // interpolation conditions: no source
}

void assembly::jacobian(SparseMx& J, const dvector& u, ServiceThreadVector* pool) {
    QV_TRACE("assembly::jacobian");
    const std::uint32_t t0 = cpu_msec(0);
    FILE* log = in_.coupling_log ? current_context()->log_stream : nullptr;
    auto phase = [&](const char* what) {
        if (log) std::fprintf(log, "%s AT %u\n", what, unsigned(cpu_msec(t0)));
    };
    unpack(u, values_);
    refresh_integrals();
    give_pattern(J, pool);
    run_pass(pass_jacobian, nullptr, &J, pool);
    phase("FINISHED PARTIALS");
    phase("START POINT EQUATIONS");
    point_rows(pass_jacobian, nullptr, &J);
    phase("START SCALAR_SCALARS");
    global_rows(pass_jacobian, nullptr, &J);
    phase("START BCS");
    jump_rows(pass_jacobian, nullptr, &J);
    image_rows(pass_jacobian, nullptr, &J);
    value_rows(nullptr, &J);
    phase("START SIMPLEX");
    simplex_rows(pass_jacobian, nullptr, &J);
    if (FILE* f = in_.coupling_log || in_.matrix_log ? current_context()->log_stream : nullptr) {
        J.print(f, "MODIFIED SPACE JACOBIAN");
        print_map(f);
    }
    if (log) std::fprintf(log, "BUILD_MATRIX TIME=%u MS\n", unsigned(cpu_msec(t0)));
}

void assembly::jacobian(SparseMx& J, const dvector& u, ServiceThreadVector* pool, dvector& scales) {
    block_sums_.assign(std::size_t(in_.mesh->NCELLS) * std::size_t(in_.nvars), 0.0);
    want_sums_ = true;
    struct reset {
        bool& flag;
        ~reset() { flag = false; }
    } off{want_sums_};
    jacobian(J, u, pool);
    finish_scales(scales);
}

void assembly::time_jacobian(SparseMx& M, const dvector& u, const dvector& udot, ServiceThreadVector* pool,
                             dvector& scales) {
    block_sums_.assign(std::size_t(in_.mesh->NCELLS) * std::size_t(in_.nvars), 0.0);
    want_sums_ = true;
    struct reset {
        bool& flag;
        ~reset() { flag = false; }
    } off{want_sums_};
    time_jacobian(M, u, udot, pool);
    finish_scales(scales);
}

void assembly::finish_scales(dvector& scales) {
    // Summed in cell order, so the scales do not depend on the worker count.
    coremesh& m = *in_.mesh;
    const int nv = in_.nvars;
    const int slots = nv + in_.nscalars + in_.nconstraints;
    scales.create(slots);
    int live = 0;
    for (int c = 1; c <= m.NCELLS; ++c) live += m.cell_live(c) ? 1 : 0;
    for (int i = 1; i <= nv; ++i) {
        double sum = 0;
        for (int c = 1; c <= m.NCELLS; ++c) sum += block_sums_[std::size_t(c - 1) * std::size_t(nv) + std::size_t(i - 1)];
        const double s = map_.eqn_signs[std::size_t(i)] != 0 ? map_.eqn_signs[std::size_t(i)] : 1.0;
        const double d = live > 0 ? s * std::sqrt(sum / live) : 0.0;
        scales[i] = d != 0 ? d : s;
    }
    for (int k = nv + 1; k <= slots; ++k) scales[k] = 1.0;
    block_sums_.clear();
}

double assembly::asymmetry(const SparseMx& J) {
    double big = 0, diff = 0;
    for (int i = 1; i <= J.size(); ++i) {
        const ldvector& row = J.row(i);
        for (int p = 1; p <= row.count(); ++p) {
            big = std::max(big, std::fabs(row.value(p)));
            int j = row.key(p);
            if (j > i) diff = std::max(diff, std::fabs(row.value(p) - J.get(j, i)));
        }
    }
    return big > 0 ? diff / big : 0.0;
}

}  // namespace fem
