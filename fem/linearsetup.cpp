// Symmetry check, method choice and preconditioners with their fallbacks.
#include "fem/linearsetup.h"

#include "base/runtime/rtexception.h"

namespace fem {

// The order of the tests is the priority: switching preconditioning off beats everything, then the
// first method switched on wins. With none switched on, three variables give pc_binv and one
// variable gives pc_dinv.
int nonsymmetric_precon(const precon_settings& s, int nvars) {
    if (s.precondition == switch_off) return pc_none;
    if (s.diprecon == switch_on) return pc_dinv;
    if (s.ataprecon == switch_on) return pc_ata;
    if (s.biprecon == switch_on) return pc_binv;
    if (s.iccg == switch_on || s.iluprecon == switch_on) return pc_ilu;
    if (s.biprecon == switch_off || nvars < 2) return pc_dinv;
    return pc_binv;
}

bool symmetry_check(linear_setup& setup, SparseMx& A, dvectorpool& vpool, ranfstate& rng,
                    const precon_settings& s, int nvars) {
    QV_TRACE("fem::symmetry_check");
    // The matrix is tested only while the setup still counts as symmetric. One failure clears the
    // flag, and later calls then return false without testing again.
    if (setup.symmetric) {
        if (A.symmetry_test(&vpool, 1e-6, 1, nullptr, nullptr, nullptr, nullptr, &rng)) return true;
        setup.symmetric = false;
    }
    // Only cg_orthomin is replaced, together with its preconditioner; any other method keeps the
    // choice it had.
    if (setup.method == cg_orthomin) {
        setup.method = cg_lanczos;
        setup.precon = nonsymmetric_precon(s, nvars);
    }
    return false;
}

void build_precon(linear_setup& setup, SparseMx& A, sparsecg_control& c, const precon_settings& s, int nvars,
                  int nodal_rows, int node_unknowns) {
    QV_TRACE("fem::build_precon");
    c.method = setup.method;
    // A fallback rewrites setup.precon and goes round again. The longest chain, pc_ilu to pc_binv
    // to pc_dinv, takes three rounds. The replacement stays in setup, so a later call starts from
    // it. The control receives pointers into setup, which must therefore outlive their use.
    for (int round = 0; round < 4; ++round) {
        switch (setup.precon) {
        case pc_none:
            setup.precon_diag.create(0);
            c.preconditioner = pc_none, c.d = nullptr, c.P = nullptr;
            return;
        case pc_dinv:
            A.row_scales(setup.precon_diag, setup.method == cg_orthomin);
            c.preconditioner = pc_dinv, c.d = &setup.precon_diag, c.P = nullptr;
            return;
        case pc_ata:
            A.column_scales(setup.precon_diag, 1);
            c.preconditioner = pc_ata, c.d = &setup.precon_diag, c.P = nullptr;
            return;
        case pc_binv:
            if (node_unknowns < 1) {  // node blocks of differing sizes: the diagonal stands in
                setup.precon = pc_dinv;
                continue;
            }
            setup.factor.release();
            A.block_inverse(setup.factor, node_unknowns, setup.method == cg_orthomin);
            c.preconditioner = pc_binv, c.P = &setup.factor, c.d = nullptr;
            return;
        case pc_ilu:
            setup.factor.release();
            // Without symmetry the factor is paired with a separate diagonal, so both pointers are
            // set; the symmetric branch below passes the factor alone.
            if (!setup.symmetric) {
                setup.factor.fill_in_level(A, s.ilu_level);
                setup.factor.factor_diag(setup.precon_diag);
                c.preconditioner = pc_ilu, c.P = &setup.factor, c.d = &setup.precon_diag;
                return;
            }
            if (s.iccg_value <= 1) setup.factor.copyrows(A, 1, 0);
            else if (s.iccg_value == 2) setup.factor.copy_structure(A, true);
            else setup.factor.fill_in_level(A, 1);
            // The control is pointed at the factor only after factoring succeeds; on failure the
            // next round sets its pointers.
            if (setup.factor.factor(nodal_rows)) {
                c.preconditioner = pc_ilu, c.P = &setup.factor, c.d = nullptr;
                return;
            }
            // A bad pivot: the inverse column norms (one variable) or the node blocks.
            setup.factor.release();
            // One variable leads to pc_ata. Three variables with biprecon not off lead to pc_binv,
            // which itself drops to pc_dinv if node_unknowns is below 1.
            setup.precon = s.biprecon == switch_off || nvars < 2 ? pc_ata : pc_binv;
            continue;
        default:
            // An unknown choice changes only c.method and leaves the control's preconditioner
            // fields as they were.
            return;
        }
    }
}

}  // namespace fem
