// The memory guard of refinement: the node limit a refinement may grow the
// mesh to, NODELIMIT lowered to what the memory the run may use holds (the
// machine's physical memory, or an address-space limit when that is
// smaller), and the end of a run whose mesh would outgrow it.  The steady,
// eigenvalue and time drivers refine through it.
#pragma once

#include <string>

class pdedat;

namespace memoryguard {

// The most live nodes the run's mesh may grow to before it would fill 80%
// of the memory it may use; what names that memory, per_node the bytes a
// node takes now.
long memory_node_limit(const pdedat& p, std::string& what, double& per_node);

// The node limit of a refinement: NODELIMIT, lowered to what the memory
// holds.  When the mesh already holds as many nodes as the memory allows
// and split is set (cells still call for splits), the run ends without its
// answer and says so.
int refine_node_limit(pdedat& p, bool split);

}  // namespace memoryguard
