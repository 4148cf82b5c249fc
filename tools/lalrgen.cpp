// lalrgen: the table generator of the script reader's grammar.
//
// Reads a grammar file (see reader/grammar/pde.grammar for its form), builds the
// LR(0) automaton and its LALR(1) look-ahead sets, and writes the tables in
// the form the LR engine (base/text/parser.h) reads, together with the action
// dispatch and the declarations of the action entry points.  Choices:
//   - a state reached by a shift or goto whose only item is complete is not
//     made a state: the transition becomes a shift-and-reduce entry;
//   - the goal is accepted when reduced in state 1 (shift-and-reduce entry
//     with target 0), and its end counts as followed by FIRST(goal);
//   - each state has at most one complete item, reduced by default on its
//     look-ahead set; a shift on a symbol of that set wins (a conflict).
// The generator checks its invariants and fails with a message when one does
// not hold: the number of conflicts against %expect, no reduce/reduce
// conflict, at most one complete item per state, and ENDREPEAT always
// reduced without a look-ahead.
//
//   lalrgen GRAMMAR TABLES.cpp ACTIONS.h [--stubs STUBS.cpp] [--report]
#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using terms = std::bitset<256>;

struct rule_t {
    int lhs = 0;
    std::vector<int> rhs;
    int action = 0;
    std::string function;
    int line = 0;
};

struct grammar_t {
    std::string name;
    std::string file;
    int expect = -1;
    int last_terminal = -1;
    std::vector<std::string> symbols;
    std::map<std::string, int> by_name;
    std::vector<rule_t> rules;  // rules[0] is the augmented goal rule
    int goal = 0;               // first nonterminal
    int augmented = 0;          // the extra symbol of rule 0
};

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "lalrgen: " << what << "\n";
    std::exit(1);
}

grammar_t read_grammar(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot open " + path);
    grammar_t g;
    g.file = path;
    g.rules.emplace_back();
    std::string line, section;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        std::string where = path + ":" + std::to_string(lineno) + ": ";
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word.empty()) continue;
        if (word == "%grammar") {
            ls >> g.name;
        } else if (word == "%expect") {
            ls >> g.expect;
        } else if (word == "%last_terminal") {
            ls >> g.last_terminal;
        } else if (word[0] == '%') {
            section = word;
        } else if (section == "%symbols") {
            int n = std::stoi(word);
            std::string name;
            ls >> name;
            if (n != int(g.symbols.size())) fail(where + "symbols must be numbered from 0 in order");
            if (name.empty() || name.size() > 40) fail(where + "symbol names have 1 to 40 characters");
            if (g.by_name.count(name)) fail(where + "duplicate symbol " + name);
            g.symbols.push_back(name);
            g.by_name[name] = n;
            if (name[0] != '<') g.by_name["\"" + (name[0] == '@' ? name.substr(1) : name) + "\""] = n;
        } else if (section == "%rules") {
            if (word[0] != 'R' || std::stoi(word.substr(1)) != int(g.rules.size()))
                fail(where + "rules must be numbered R1, R2, ... in order");
            rule_t r;
            r.line = lineno;
            std::string lhs, arrow, s;
            ls >> lhs >> arrow;
            if (arrow != "->" || !g.by_name.count(lhs)) fail(where + "bad left-hand side");
            r.lhs = g.by_name[lhs];
            while (ls >> s && s != "=") {
                if (!g.by_name.count(s)) fail(where + "unknown symbol " + s);
                r.rhs.push_back(g.by_name[s]);
            }
            if (s != "=" || !(ls >> r.action)) fail(where + "missing '= action'");
            ls >> r.function;
            if (r.rhs.empty()) fail(where + "empty right-hand side");
            if ((r.action == 0) != r.function.empty()) fail(where + "action 0 has no function, others have one");
            g.rules.push_back(r);
        } else {
            fail(where + "text outside a section");
        }
    }
    if (g.last_terminal < 0 || g.last_terminal + 1 >= int(g.symbols.size())) fail("bad %last_terminal");
    if (g.last_terminal >= 256) fail("terminals must fit a 256-bit look-ahead set");
    g.goal = g.last_terminal + 1;
    for (size_t k = 1; k < g.rules.size(); ++k)
        if (g.rules[k].lhs <= g.last_terminal) fail("rule R" + std::to_string(k) + " has a terminal on the left");
    g.augmented = int(g.symbols.size());
    g.rules[0].lhs = g.augmented;
    g.rules[0].rhs = {g.goal};
    // One function per action number, one length per function.
    std::map<int, size_t> first_of_action;
    for (size_t k = 1; k < g.rules.size(); ++k) {
        const rule_t& r = g.rules[k];
        if (!r.action) continue;
        auto [it, fresh] = first_of_action.emplace(r.action, k);
        const rule_t& f = g.rules[it->second];
        if (!fresh && (f.function != r.function || f.rhs.size() != r.rhs.size()))
            fail("R" + std::to_string(k) + ": action " + std::to_string(r.action) +
                 " differs from R" + std::to_string(it->second) + " in function or length");
    }
    return g;
}

struct state_t {
    std::vector<int> kernel;                 // item ids, sorted
    std::vector<int> items;                  // closure, kernel first
    std::map<int, int> transitions;          // symbol -> state
    std::vector<terms> look;                 // per closure item
};

struct automaton {
    const grammar_t& g;
    std::vector<int> rule_of, dot_of;        // by item id
    std::vector<int> first_item;             // by rule
    std::vector<terms> first;                // by symbol
    std::vector<std::vector<int>> rules_of;  // by nonterminal
    std::vector<state_t> states;
    std::map<std::vector<int>, int> by_kernel;

    explicit automaton(const grammar_t& gr) : g(gr) {
        int nsym = g.augmented + 1;
        rules_of.resize(nsym);
        for (size_t r = 0; r < g.rules.size(); ++r) {
            first_item.push_back(int(rule_of.size()));
            for (size_t d = 0; d <= g.rules[r].rhs.size(); ++d) {
                rule_of.push_back(int(r));
                dot_of.push_back(int(d));
            }
            rules_of[g.rules[r].lhs].push_back(int(r));
        }
        for (int s = g.goal; s < g.augmented; ++s)
            if (rules_of[s].empty()) fail("nonterminal " + g.symbols[s] + " has no rule");
        first.resize(nsym);
        for (int t = 0; t <= g.last_terminal; ++t) first[t].set(t);
        for (bool more = true; more;) {
            more = false;
            for (const rule_t& r : g.rules) {
                terms before = first[r.lhs];
                first[r.lhs] |= first[r.rhs[0]];
                if (first[r.lhs] != before) more = true;
            }
        }
    }

    bool is_nonterminal(int s) const { return s > g.last_terminal; }
    int after_dot(int item) const {
        const rule_t& r = g.rules[rule_of[item]];
        return dot_of[item] < int(r.rhs.size()) ? r.rhs[dot_of[item]] : -1;
    }
    bool complete(int item) const { return after_dot(item) < 0; }

    int add_state(const std::vector<int>& kernel) {
        auto it = by_kernel.find(kernel);
        if (it != by_kernel.end()) return it->second;
        state_t s;
        s.kernel = kernel;
        s.items = kernel;
        std::set<int> added(kernel.begin(), kernel.end());
        for (size_t i = 0; i < s.items.size(); ++i) {
            int x = after_dot(s.items[i]);
            if (x < 0 || !is_nonterminal(x)) continue;
            for (int r : rules_of[x])
                if (added.insert(first_item[r]).second) s.items.push_back(first_item[r]);
        }
        states.push_back(s);
        int n = int(states.size()) - 1;
        by_kernel[kernel] = n;
        return n;
    }

    void build() {
        add_state({first_item[0]});
        for (size_t n = 0; n < states.size(); ++n) {
            std::map<int, std::vector<int>> moves;
            for (int item : states[n].items)
                if (int x = after_dot(item); x >= 0) moves[x].push_back(item + 1);
            for (auto& [x, kernel] : moves) {
                std::sort(kernel.begin(), kernel.end());
                int t = add_state(kernel);
                states[n].transitions[x] = t;
            }
        }
    }

    // LALR(1) look-aheads by propagation over the closure items of the LR(0) states.
    void lookaheads(const terms& goal_follow) {
        std::vector<std::map<int, int>> index(states.size());
        for (size_t n = 0; n < states.size(); ++n) {
            states[n].look.assign(states[n].items.size(), terms());
            for (size_t i = 0; i < states[n].items.size(); ++i) index[n][states[n].items[i]] = int(i);
        }
        // Edges (state, item) -> (state, item) along which look-aheads flow.
        std::vector<std::vector<std::pair<int, int>>> edges;
        std::vector<int> base(states.size() + 1, 0);
        for (size_t n = 0; n < states.size(); ++n) base[n + 1] = base[n] + int(states[n].items.size());
        edges.resize(base.back());
        for (size_t n = 0; n < states.size(); ++n) {
            state_t& s = states[n];
            for (size_t i = 0; i < s.items.size(); ++i) {
                int item = s.items[i];
                int x = after_dot(item);
                if (x < 0) continue;
                int t = s.transitions.at(x);
                edges[base[n] + i].push_back({t, index[t].at(item + 1)});
                if (!is_nonterminal(x)) continue;
                const rule_t& r = g.rules[rule_of[item]];
                bool at_end = dot_of[item] + 1 == int(r.rhs.size());
                for (int q : rules_of[x]) {
                    int j = index[n].at(first_item[q]);
                    if (at_end)
                        edges[base[n] + i].push_back({int(n), j});
                    else
                        s.look[j] |= first[r.rhs[dot_of[item] + 1]];
                }
            }
        }
        states[0].look[0] = goal_follow;
        std::vector<std::pair<int, int>> work;
        for (size_t n = 0; n < states.size(); ++n)
            for (size_t i = 0; i < states[n].items.size(); ++i) work.push_back({int(n), int(i)});
        while (!work.empty()) {
            auto [n, i] = work.back();
            work.pop_back();
            const terms& from = states[n].look[i];
            for (auto [t, j] : edges[base[n] + i]) {
                terms& to = states[t].look[j];
                terms grown = to | from;
                if (grown != to) {
                    to = grown;
                    work.push_back({t, j});
                }
            }
        }
    }
};

std::string cxx_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Splits "ns::name" into the namespace (or class) and the name.
std::pair<std::string, std::string> split_function(const std::string& f) {
    size_t p = f.rfind("::");
    if (p == std::string::npos) return {"", f};
    return {f.substr(0, p), f.substr(p + 2)};
}

std::string parameters(size_t n, bool named) {
    std::string s = "parse_pde&" + std::string(named ? " r" : "");
    for (size_t k = 0; k < n; ++k) s += ", parsevalue&";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) fail("usage: lalrgen GRAMMAR TABLES.cpp ACTIONS.h [--stubs STUBS.cpp] [--report]");
    std::string stubs_path;
    bool report = false;
    for (int k = 4; k < argc; ++k) {
        std::string a = argv[k];
        if (a == "--stubs" && k + 1 < argc) stubs_path = argv[++k];
        else if (a == "--report") report = true;
        else fail("unknown option " + a);
    }
    grammar_t g = read_grammar(argv[1]);
    std::string grammar_name = g.file.substr(g.file.rfind('/') == std::string::npos ? 0 : g.file.rfind('/') + 1);
    automaton a(g);
    a.build();
    terms goal_follow = a.first[g.goal];
    a.lookaheads(goal_follow);

    // States whose only item is complete become shift-and-reduce targets.
    std::vector<int> reduce_only(a.states.size(), -1), number(a.states.size(), 0);
    int emitted = 0;
    for (size_t n = 0; n < a.states.size(); ++n) {
        const state_t& s = a.states[n];
        int complete = 0;
        for (int item : s.items) complete += a.complete(item);
        if (complete > 1) {
            std::string rules;
            for (int item : s.items)
                if (a.complete(item)) rules += " R" + std::to_string(a.rule_of[item]);
            fail("reduce/reduce conflict: LR(0) state " + std::to_string(n) + " completes" + rules);
        }
        if (n > 0 && s.items.size() == 1 && a.complete(s.items[0]))
            reduce_only[n] = a.rule_of[s.items[0]];
        else
            number[n] = ++emitted;
    }

    std::vector<std::uint16_t> state_table, entry_symbols, entry_targets;
    std::vector<terms> sets;
    int conflicts = 0;
    std::ostringstream conflict_list;
    int endrepeat = g.by_name.count("\"ENDREPEAT\"") ? g.by_name["\"ENDREPEAT\""] : -1;
    for (size_t n = 0; n < a.states.size(); ++n) {
        if (!number[n]) continue;
        const state_t& s = a.states[n];
        std::vector<std::pair<int, int>> sr, sh;
        for (auto [x, t] : s.transitions) {
            if (reduce_only[t] >= 0)
                sr.push_back({x, reduce_only[t]});
            else
                sh.push_back({x, number[t]});
            if (x == endrepeat && reduce_only[t] < 0)
                fail("ENDREPEAT is not reduced at once in LR(0) state " + std::to_string(n));
        }
        int rule = 0, set = 0;
        for (size_t i = 0; i < s.items.size(); ++i) {
            if (!a.complete(s.items[i])) continue;
            rule = a.rule_of[s.items[i]];
            terms la = s.look[i];
            for (int t = g.last_terminal + 1; t < 256; ++t) la.reset(t);
            for (auto [x, t] : s.transitions)
                if (x <= g.last_terminal && la.test(x)) {
                    ++conflicts;
                    conflict_list << "  state " << number[n] << ": shift " << g.symbols[x] << " over R" << rule
                                  << "\n";
                }
            auto it = std::find(sets.begin(), sets.end(), la);
            if (it == sets.end()) {
                sets.push_back(la);
                it = sets.end() - 1;
            }
            set = int(it - sets.begin()) + 1;
        }
        state_table.insert(state_table.end(), {std::uint16_t(sr.size() + sh.size()), std::uint16_t(sr.size()),
                                               std::uint16_t(set), std::uint16_t(rule),
                                               std::uint16_t(entry_symbols.size())});
        for (auto* list : {&sr, &sh})
            for (auto [x, t] : *list) {
                entry_symbols.push_back(std::uint16_t(x));
                entry_targets.push_back(std::uint16_t(t));
            }
    }
    int used_entries = int(entry_symbols.size());
    // A zero entry closes the arrays (no state reaches it).
    entry_symbols.push_back(0);
    entry_targets.push_back(0);
    if (entry_symbols.size() > 65535) fail("more entries than a u16 index reaches");
    if (report) {
        std::cerr << "states " << emitted << ", rules " << g.rules.size() - 1 << ", entries "
                  << used_entries << ", look-ahead sets " << sets.size() << ", conflicts " << conflicts
                  << "\n"
                  << conflict_list.str();
    }
    if (g.expect >= 0 && conflicts != g.expect)
        fail("expected " + std::to_string(g.expect) + " shift/reduce conflicts, found " +
             std::to_string(conflicts) + ":\n" + conflict_list.str());

    int actions = 0;
    std::map<int, size_t> action_rule;  // action -> first rule
    std::map<std::string, std::map<size_t, std::vector<size_t>>> functions;  // function -> arity -> rules
    for (size_t k = 1; k < g.rules.size(); ++k) {
        const rule_t& r = g.rules[k];
        if (!r.action) continue;
        actions = std::max(actions, r.action);
        action_rule.emplace(r.action, k);
        functions[r.function][r.rhs.size()].push_back(k);
    }
    long bytes = long(state_table.size() * 2 + (g.rules.size() - 1) * 6 + entry_symbols.size() * 4 +
                      sets.size() * 32 + g.symbols.size() * 41);

    std::ostringstream out;
    out << "// Generated by tools/lalrgen from reader/grammar/" << grammar_name << "; do not edit.\n"
        << "// The LALR(1) tables of the grammar \"" << g.name << "\" and its action dispatch.\n"
        << "// " << emitted << " states, " << g.rules.size() - 1 << " rules, " << used_entries
        << " entries used, " << sets.size() << " look-ahead sets, " << conflicts
        << " shift/reduce conflicts resolved by shifting.\n"
        << "#include \"reader/grammar/pdetables.h\"\n\n#include \"reader/grammar/pdeactions.h\"\n#include \"reader/rdpde.h\"\n\n"
        << "namespace {\n\n";
    auto u16_array = [&](const char* name, const std::vector<std::uint16_t>& v, size_t per_line) {
        out << "const std::uint16_t " << name << "[] = {\n";
        for (size_t i = 0; i < v.size(); ++i)
            out << (i % per_line == 0 ? "    " : " ") << v[i] << "," << ((i + 1) % per_line == 0 || i + 1 == v.size() ? "\n" : "");
        out << "};\n\n";
    };
    u16_array("states", state_table, 5);
    std::vector<std::uint16_t> rule_table;
    for (size_t k = 1; k < g.rules.size(); ++k)
        rule_table.insert(rule_table.end(), {std::uint16_t(g.rules[k].action), std::uint16_t(g.rules[k].rhs.size()),
                                             std::uint16_t(g.rules[k].lhs)});
    u16_array("rules", rule_table, 3);
    u16_array("entry_symbols", entry_symbols, 16);
    u16_array("entry_targets", entry_targets, 16);
    out << "const std::uint32_t sets[] = {\n";
    for (const terms& t : sets) {
        out << "   ";
        for (int w = 0; w < 8; ++w) {
            std::uint32_t word = 0;
            for (int b = 0; b < 32; ++b)
                if (t.test(w * 32 + b)) word |= 1u << (31 - b);
            char buf[16];
            std::snprintf(buf, sizeof buf, " 0x%08xu,", word);
            out << buf;
        }
        out << "\n";
    }
    out << "};\n\nconst char names[][41] = {\n";
    for (const std::string& s : g.symbols) out << "    " << cxx_string(s) << ",\n";
    out << "};\n\n}  // namespace\n\n";
    out << "const grammar_tables pde_grammar = {\n    " << cxx_string(g.name) << ", " << emitted << ", "
        << g.rules.size() - 1 << ", " << entry_symbols.size() << ", " << sets.size() << ", " << actions << ", "
        << g.last_terminal << ", " << g.symbols.size() - 1 << ", " << conflicts << ",\n"
        << "    states, rules, entry_symbols, entry_targets, sets, &names[0][0], " << bytes << ",\n};\n\n";
    out << "bool pde_dispatch(parse_pde& r, int action, parsevalue* c) {\n    switch (action) {\n";
    for (auto [act, k] : action_rule) {
        const rule_t& rule = g.rules[k];
        out << "        case " << act << ": " << rule.function << "(r";
        for (size_t i = 0; i < rule.rhs.size(); ++i) out << ", c[" << i << "]";
        out << "); return true;\n";
    }
    out << "        default: return false;\n    }\n}\n";

    auto rule_text = [&](size_t k) {
        const rule_t& r = g.rules[k];
        std::string s = g.symbols[r.lhs] + " ->";
        for (int x : r.rhs) s += " " + g.symbols[x];
        return s;
    };
    std::ostringstream hdr;
    hdr << "// Generated by tools/lalrgen from reader/grammar/" << grammar_name << "; do not edit.\n"
        << "// The semantic actions of the grammar \"" << g.name << "\": each is called with the reader\n"
        << "// and the value cells of its rule's right-hand side and leaves its result\n"
        << "// in the first cell.  The comment of each names the rules it serves.\n"
        << "#pragma once\n\nclass parse_pde;\nstruct parsevalue;\n";
    std::string open_ns;
    for (auto& [f, arities] : functions) {
        auto [ns, name] = split_function(f);
        if (ns == "parsevalue") continue;  // members of the cell itself
        if (ns != open_ns) {
            if (!open_ns.empty()) hdr << "}  // namespace " << open_ns << "\n";
            hdr << "\nnamespace " << ns << " {\n";
            open_ns = ns;
        }
        for (auto& [n, rules] : arities) {
            hdr << "// R" << rules[0] << ": " << rule_text(rules[0]);
            if (rules.size() > 1) hdr << " (and " << rules.size() - 1 << " more)";
            hdr << "\nvoid " << name << "(" << parameters(n, false) << ");\n";
        }
    }
    if (!open_ns.empty()) hdr << "}  // namespace " << open_ns << "\n";

    auto write = [](const std::string& path, const std::string& text) {
        std::string tmp = path + ".tmp";
        {
            std::ofstream f(tmp, std::ios::binary);
            f << text;
            if (!f) fail("cannot write " + tmp);
        }
        if (std::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot rename " + tmp);
    };
    write(argv[2], out.str());
    write(argv[3], hdr.str());
    if (!stubs_path.empty()) {
        std::ostringstream st;
        st << "// The actions of the grammar whose sections are not read yet: each only\n"
           << "// records that it was reached (parse_pde::unbuilt).  An action moves out of\n"
           << "// this file into its module when its section is built.\n"
           << "#include \"reader/grammar/pdeactions.h\"\n#include \"reader/rdpde.h\"\n";
        for (auto& [f, arities] : functions) {
            if (split_function(f).first == "parsevalue") continue;
            for (auto& [n, rules] : arities) {
                (void)rules;
                st << "\nvoid " << f << "(" << parameters(n, true) << ") { r.unbuilt(); }";
            }
        }
        st << "\n";
        write(stubs_path, st.str());
    }
    return 0;
}
