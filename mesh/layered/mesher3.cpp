// The grid step of a three-dimensional run: the volume mesh of the built
// layered domain, generated layer by layer or imported from a stored run,
// then checked whole.
#include <cstdio>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/layered/mesher3.h"
#include "mesh/model/impmesh.h"

namespace mesher3 {

layeredmesh::piece_meshers* run_pieces() { return nullptr; }

int grid3d(domainspec& spec, domain& B, compmesh& M, const layeredmesh::build3_settings& set, front3_host& host,
           layeredmesh::piece_meshers* pieces) {
    QV_TRACE("mesher3::grid3d");
    const std::uint32_t start = cpu_msec(0);
    if (spec.built != &B) Thrower::internal_error("The layered domain is not built into the run's domain");
    M.dom = &B;
    M.set_basis(meshbasis::tet4);
    M.target_basis = M.pde ? M.pde->basis_code() : meshbasis::selector(meshbasis::tet4);
    M.cellfinder.release();
    M.space_dim = 3;
    if (M.JOINTNODE.count() != B.joints.count) {
        const int old = M.JOINTNODE.count();
        M.JOINTNODE.resize(B.joints.count);
        for (int j = old + 1; j <= B.joints.count; ++j) M.JOINTNODE[j] = 0;
    }
    M.BLIST.Resize(B.edges.count);
    if (const mesh_import* source = M.pde ? M.pde->mesh_source() : nullptr) {
        if (!impmesh::importmesh(M, *source)) Thrower::parse_error_noloc("Mesh Generation Failed");
    } else {
        if (!pieces) Thrower::internal_error("The layered build has no surface and face meshers");
        layeredmesh::build3_outcome out;
        if (!layeredmesh::newmesh3(spec, M, set, host, *pieces, out))
            Thrower::parse_error_noloc("Mesh Generation Failed", out.reason.empty() ? nullptr : "\n",
                                       out.reason.empty() ? nullptr : out.reason.c_str());
        M.split_jumps();
    }
    M.check_periodics();
    M.check_mesh(M.basis, 127);
    if (host.debug_grid3() || set.domain_only) host.pause_quit("COMPLETED 3D MESH");
    if (FILE* lf = current_context()->log_stream) {
        std::fprintf(lf, "\n3D MESH GENERATION TIME %u MS\n", unsigned(cpu_msec(start)));
        std::fflush(lf);
    }
    M.BLIST.Create(0);
    M.test_interrupt();
    return 6;
}

}  // namespace mesher3
