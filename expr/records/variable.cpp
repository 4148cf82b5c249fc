// Variable records.
#include "expr/records/variable.h"

#include "expr/records/identity.h"

// A null id leaves both name and ident unset; otherwise the name is copied and the identifier's
// pointer kept too.
int variablevector::new_variable(identity* id, const textloc& where, int global_flag) {
    QV_TRACE("variablevector::new_variable");
    int n = append_new();
    variable& v = (*this)[n];
    if (id) v.name.copy(id->name);
    v.ident = id;
    v.position = where;
    v.global = std::uint8_t(global_flag ? 1 : 0);
    return n;
}
