// Program start-up: identity, folder texts, tables and registrations, once.
#include "fem/startup.h"

#include <atomic>
#include <mutex>

#include "base/runtime/platform.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "drawing/palette.h"
#include "expr/eval/evalpoint.h"
#include "expr/tables/tables.h"
#include "expr/trees/treeprint.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/meshpoint.h"
#include "fem/elements/quadrature.h"

namespace startup {

namespace {

std::once_flag once;
std::atomic<bool> done{false};

}  // namespace

void initialise(const char* build_time, const char* build_date, user_folder folder) {
    std::call_once(once, [&] {
        QV_TRACE("startup::initialise");
        set_identity(build_time, build_date);
        platform::set_folder_texts(folder == user_folder::create);
        // Tables that every thread reads.
        fem::init_quadratures();
        build_all_palettes();
        // Registrations of higher layers with lower ones.
        fem::register_mesh_points();
        set_basis_lookup(fem::lagrange_shape);
        trees::register_engine_hooks();
        tables::register_table_axis();
        done.store(true, std::memory_order_release);
    });
}

bool initialised() { return done.load(std::memory_order_acquire); }

}  // namespace startup
