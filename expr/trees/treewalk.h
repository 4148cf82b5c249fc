// What the tree walks share to stay off the call stack on long input.
//
// A script's sum of many terms, a + b + c + ..., is read as a chain of sum
// and difference nodes leaning to the left: each node's first operand is the
// rest of the chain.  Such a chain is as long as the sum, not as deep as the
// user's nesting, so every walk that follows user input either keeps its
// own stack (`walkstack`) or follows the first operands of a chain by a
// loop (`sum_link`, `sum_spine`) and recurses only into the other operands,
// whose depth the reader caps.  Walks keep the order of the recursion they
// replace: the deepest first operand first, then each link's second operand
// from the bottom up, so sums are formed in the order written.
#pragma once

#include <cstddef>
#include <vector>

#include "expr/trees/trees.h"

namespace trees {

// Whether the node is a link of a sum chain: a sum or a difference of two operands.
inline bool sum_link(const tree* t) { return t && (t->op == ops::addop || t->op == ops::subop) && t->arity == 2; }

// A stack for iterative walks: the first entries live in the object, the
// rest on the heap, so a walk over a small tree allocates nothing.
template <class T, int N = 32>
class walkstack {
public:
    walkstack() = default;
    walkstack(const walkstack&) = delete;
    walkstack& operator=(const walkstack&) = delete;

    // Pushes a value on top.
    void push(const T& v) {
        if (n_ < N) local_[n_] = v;
        else more_.push_back(v);
        ++n_;
    }
    // Removes and returns the top value.
    T pop() {
        --n_;
        if (n_ < N) return local_[n_];
        T v = more_.back();
        more_.pop_back();
        return v;
    }
    // The top value.
    T& top() { return n_ <= N ? local_[n_ - 1] : more_.back(); }
    // Entry i from the bottom (0-based).
    T& operator[](std::size_t i) { return i < std::size_t(N) ? local_[i] : more_[i - std::size_t(N)]; }
    bool empty() const { return n_ == 0; }
    std::size_t size() const { return n_; }
    void clear() {
        n_ = 0;
        more_.clear();
    }

private:
    T local_[N]{};
    std::vector<T> more_;
    std::size_t n_ = 0;
};

// The links of a chain that starts at t, top first: t, its first operand,
// and so on while is_link accepts them (a sum chain of arrays, of
// matrices).  Returns the first operand of the lowest link (t itself when t
// is no link).
template <class Node, int N, class IsLink>
Node* sum_spine(Node* t, walkstack<Node*, N>& links, IsLink is_link) {
    while (is_link(t)) {
        links.push(t);
        t = t->operand(1);
    }
    return t;
}

// The links of the sum chain that starts at t, top first: t, its first
// operand, and so on while they are links.  Returns the first operand of the
// lowest link (t itself when t is no link).
template <class Node, int N>
Node* sum_spine(Node* t, walkstack<Node*, N>& links) {
    return sum_spine(t, links, [](const Node* p) { return sum_link(p); });
}

// Replaces the terms of the sum chain at t by f of each, in the order a
// recursion over the operands takes them: the lowest first operand, then
// each link's second operand from the bottom up.  The links stay; returns t.
template <class F>
tree* map_sum_terms(tree* t, F f) {
    walkstack<tree*> links;
    tree* below = f(sum_spine(t, links));
    while (!links.empty()) {
        tree* link = links.pop();
        link->operand(1) = below;
        link->operand(2) = f(link->operand(2));
        below = link;
    }
    return below;
}

}  // namespace trees
