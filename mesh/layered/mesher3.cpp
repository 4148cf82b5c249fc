// The grid step of a three-dimensional run: the volume mesh of the built
// layered domain, generated layer by layer or imported from a stored run,
// then checked whole.
#include <cstdio>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/layered/facemesh.h"
#include "mesh/layered/mesher3.h"
#include "mesh/layered/surfacegrid.h"
#include "mesh/model/impmesh.h"

namespace mesher3 {

namespace {

// The run's meshers: the plane pipeline over each surface domain, the
// sidewall front in each face's chart (the column layout under
// REGULAR_MESH) and the periodic mirror.
class run_meshers : public layeredmesh::piece_meshers {
public:
    // The host is borrowed and must outlive this object; regular picks the sidewall mesher for
    // every face of the run.
    run_meshers(front_host* host, bool regular) : host_(host), regular_(regular) {}
    void mesh_surface(domainspec&, compmesh& S, int s) override { compmesh2::grid_surface(S, s, host_); }
    void mesh_face(domainspec& spec, int f, compmesh& M, compmesh& F, int L) override {
        if (regular_) layeredmesh::table_face(spec, f, M, F, L);
        else layeredmesh::mesh_face(spec, f, M, F, host_);
    }
    void mirror_face(domainspec& spec, int f, const compmesh& G, compmesh& F) override {
        layeredmesh::mirror_mesh_face(spec, f, G, F);
    }

private:
    front_host* host_;
    bool regular_;
};

}  // namespace

int grid3d(domainspec& spec, domain& B, compmesh& M, const layeredmesh::build3_settings& set, front3_host& host,
           layeredmesh::piece_meshers* pieces, layeredmesh::build3_outcome* outcome) {
    QV_TRACE("mesher3::grid3d");
    const std::uint32_t start = cpu_msec(0);
    // Compares addresses, not contents: the domain must be the very object the layered build
    // filled, since its joint and edge counts size the tables below.
    if (spec.built != &B) Thrower::internal_error("The layered domain is not built into the run's domain");
    M.dom = &B;
    M.set_basis(meshbasis::tet4);
    // Without a pde the target basis is tet4 as well, the basis the mesh is set to just above.
    M.target_basis = M.pde ? M.pde->basis_code() : meshbasis::selector(meshbasis::tet4);
    M.cellfinder.release();
    M.space_dim = 3;
    // Entries already there keep their nodes and only added ones are zeroed: going from 8 joints
    // to 12 clears 9 to 12. When the table shrinks, the loop does not run.
    if (M.JOINTNODE.count() != B.joints.count) {
        const int old = M.JOINTNODE.count();
        M.JOINTNODE.resize(B.joints.count);
        for (int j = old + 1; j <= B.joints.count; ++j) M.JOINTNODE[j] = 0;
    }
    M.BLIST.Resize(B.edges.count);
    if (const mesh_import* source = M.pde ? M.pde->mesh_source() : nullptr) {
        if (!impmesh::importmesh(M, *source)) Thrower::parse_error_noloc("Mesh Generation Failed");
    } else {
        // Built even when the caller passes its own pieces, but used only when pieces is null.
        run_meshers own(&host, set.regular);
        layeredmesh::build3_outcome out;
        const bool built = layeredmesh::newmesh3(spec, M, set, host, pieces ? *pieces : own, out);
        // Copied before the failure test, so the caller has the reason even when the build raises
        // an error.
        if (outcome) *outcome = out;
        if (!built)
            Thrower::parse_error_noloc("Mesh Generation Failed", out.reason.empty() ? nullptr : "\n",
                                       out.reason.empty() ? nullptr : out.reason.c_str());
        // Returns the same 6 as a full build and skips the splitting, the checks and the emptying
        // of BLIST; a caller tells this case by plan_empty.
        if (out.plan_empty) return 6;
        // Only a generated mesh is split here; an imported one goes straight to the checks.
        M.split_jumps();
    }
    M.check_periodics();
    M.check_mesh(M.basis, 127);
    if (host.debug_grid3() || set.domain_only) host.pause_quit("COMPLETED 3D MESH");
    if (FILE* lf = current_context()->log_stream) {
        std::fprintf(lf, "\n3D MESH GENERATION TIME %u MS\n", unsigned(cpu_msec(start)));
        std::fflush(lf);
    }
    // The edge node lists are emptied only after both checks, so code that runs after this step
    // cannot read them.
    M.BLIST.Create(0);
    M.test_interrupt();
    return 6;
}

}  // namespace mesher3
