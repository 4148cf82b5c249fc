// The LR parsing engine: shifts, shift-and-reduce entries, default
// reductions on a held lookahead, and stack growth with the subclass hooks.
#include "base/text/parser.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/numbers/basicmath.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

// Field offsets of a state record and a rule record.
enum { st_count = 0, st_shift_reduce = 1, st_set = 2, st_rule = 3, st_first = 4, st_width = 5 };
enum { ru_action = 0, ru_length = 1, ru_lhs = 2, ru_width = 3 };

[[noreturn]] void table_fault(const char* what, int value) {
    UNCLE(std::string("Parser table fault: ") + what + " " + std::to_string(value));
}

// Grows a u16 array from old_n to new_n entries, zero-filling the new ones.
std::uint16_t* grow_array(std::uint16_t* p, int old_n, int new_n) {
    // A null p makes realloc allocate afresh, which serves the first growth. On failure the old
    // block stays valid and still belongs to the member, so free_stacks() can release it.
    auto* q = static_cast<std::uint16_t*>(std::realloc(p, size_t(new_n) * sizeof(std::uint16_t)));
    if (!q) throw std::bad_alloc();
    std::memset(q + old_n, 0, size_t(new_n - old_n) * sizeof(std::uint16_t));
    return q;
}

}  // namespace

parser::parser() = default;

parser::~parser() { free_stacks(); }

void parser::free_stacks() {
    std::free(symbol_stack);
    std::free(state_stack);
    symbol_stack = nullptr;
    state_stack = nullptr;
    // Zero tells next_symbol() that there are no old entries to keep when it next allocates.
    capacity = 0;
}

std::uint8_t parser::set_flag(std::uint8_t flag) {
    std::uint8_t old = flag_;
    flag_ = flag;
    return old;
}

void parser::check_state(int s) const {
    if (s < 1 || s > state_count) table_fault("state", s);
}

// Counting from 1 within the state leaves 0 free for "none" and lets parse() compare the result
// directly with the number of shift-and-reduce entries.
int parser::find_entry(int s, int a) const {
    const std::uint16_t* rec = states + st_width * (s - 1);
    int n = rec[st_count], f = rec[st_first];
    if (f + n > entry_count) table_fault("entries of state", s);
    for (int i = 0; i < n; ++i)
        if (entry_symbols[f + i] == a) return i + 1;
    return 0;
}

bool parser::in_default_set(int s, int a) const {
    int d = states[st_width * (s - 1) + st_set];
    if (d == 0 || a < 0 || a >= set_bits) return false;
    if (d > set_count) table_fault("lookahead set", d);
    return bit_test(lookahead_sets + 8 * (d - 1), a);
}

// Position last holds the rule's final symbol. With length 3 and last 7, first is 5 and reduce()
// gets extra 2; the left-hand side then replaces positions 5 to 7.
void parser::reduce_rule(int r, int last) {
    if (r < 1 || r > rule_count) table_fault("rule", r);
    const std::uint16_t* rule = rules + ru_width * (r - 1);
    int first = last - rule[ru_length] + 1;
    if (rule[ru_length] < 1 || first < 1) table_fault("length of rule", r);
    current_rule = r;
    top = first;
    reduce(rule[ru_action], first, rule[ru_length] - 1);
    // This is the state in which the rule's first symbol was met. parse() now looks up the
    // left-hand side in it, as if that symbol had just been read.
    current_state = state_stack[first];
    symbol_stack[first] = rule[ru_lhs];
}

void parser::next_symbol() {
    QV_TRACE("parser::next_symbol");
    // A held lookahead moves down to close the gap a reduction left. If it waits at 8 and
    // positions 5 to 7 became one symbol at 5, it is copied to 6; after a rule of length 1 it is
    // already in place.
    if (held) {
        ++top;
        if (top != held) {
            symbol_stack[top] = symbol_stack[held];
            state_stack[top] = state_stack[held];
            copy_stack(top, held);
        }
        held = 0;
        return;
    }
    ++top;
    if (top > max_depth()) {
        --top;
        too_deep();
        UNCLE("Parser stack overflow");
    }
    if (top > capacity) {
        // With the default step of 100 the capacity goes 0, 100, 200, 400. Each array gets one
        // entry more than the capacity, because position 0 exists but symbols start at 1.
        int step = std::max(stack_step(), capacity);
        if (step < 1) step = 1;
        if (capacity > INT_MAX / 2 - 1 - step) UNCLE("Parser stack overflow");
        int grown = capacity + step;
        symbol_stack = grow_array(symbol_stack, capacity ? capacity + 1 : 0, grown + 1);
        state_stack = grow_array(state_stack, capacity ? capacity + 1 : 0, grown + 1);
        capacity = grown;
        // The value stack must grow before next_token(top) runs, since that call stores the
        // token's value at top.
        grow_stack(grown);
    }
    state_stack[top] = std::uint16_t(current_state);
    symbol_stack[top] = std::uint16_t(next_token(top));
}

void parser::parse() {
    QV_TRACE("parser::parse");
    error_flag = 0;
    current_state = 1;
    top = 0;
    held = 0;
    if (!states) install_tables();
    next_symbol();
    for (;;) {
        int t = top, s = current_state;
        check_state(s);
        // Stored before any shift or reduction, because reduce_rule() and parserror() read the
        // states back from here.
        state_stack[t] = std::uint16_t(s);
        int a = symbol_stack[t];
        current_lookahead = a;
        const std::uint16_t* rec = states + st_width * (s - 1);
        if (int j = find_entry(s, a)) {
            int x = entry_targets[rec[st_first] + j - 1];
            // Shift-and-reduce entries come first: with 5 entries of which 2 are such, j of 1 or 2
            // gives a rule and 3 to 5 a state.
            if (j > rec[st_shift_reduce]) {  // shift
                current_state = x;
                next_symbol();
            } else if (x == 0) {  // accept
                break;
            } else {  // shift and reduce: the rule ends with a
                reduce_rule(x, t);
            }
            continue;
        }
        // The lookahead is not part of the rule being reduced, so it is set aside at t and the
        // rule ends at t - 1.
        top = t - 1;
        held = t;
        if (in_default_set(s, a)) {
            reduce_rule(rec[st_rule], t - 1);
            continue;
        }
        syntax_error(s, a, entry_symbols + rec[st_first], rec[st_count], last_terminal);
        error_flag = 1;
        break;
    }
    // Both stacks and the subclass's values go after each parse, so a result must be taken out
    // before this point.
    free_stacks();
    delete_stack();
}

void parser::parserror() {
    QV_TRACE("parser::parserror");
    for (;;) {
        next_symbol();
        int p = top, a = symbol_stack[p], s = current_state;
        current_lookahead = a;
        // Walks down the stack from the newest state, without changing it, until some state
        // accepts a. If none does, the token is dropped and the outer loop reads another.
        for (;;) {
            check_state(s);
            if (find_entry(s, a) || in_default_set(s, a)) {
                if (p != top) {
                    top = p;
                    current_state = s;
                    symbol_stack[p] = std::uint16_t(a);
                }
                return;
            }
            if (s == 1 || p < 2 || state_stack[p - 1] == 0) break;
            --p;
            s = state_stack[p];
        }
        // Terminal 0 is the end of the input: nothing is left to resynchronise on.
        if (a == 0) error_flag = 1;
        if (error_flag) return;
    }
}
