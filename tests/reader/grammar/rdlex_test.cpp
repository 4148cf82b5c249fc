// The lexer: token classes, numbers and their limits, comments, strings,
// two-character operators, keywords and their states, names, "#"
// directives and include files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../reader_fixture.h"
#include "base/scratch_dir.h"
#include "base/text/openwatch.h"
#include "reader/rdpde.h"

TEST(Lexer, CaseTable) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    const Case cases[] = {
        // numbers
        {"0x1F 0X10", "<integer>:31 <integer>:16"},
        {"0xFFFFFFFF", "<integer>:-1"},
        {"999999999", "<integer>:999999999"},
        {"1234567890", "!Integer Overflow (>9 digits)"},
        {"0001234", "<integer>:1234"},
        {"1234567890.0", "<float>:1234567890"},
        {"1. .5 2.5e-3 4E2", "<float>:1 <float>:0.5 <float>:0.0025 <float>:400"},
        {"1e", "!Illegal Character"},
        {"1e+", "!Illegal Character"},
        {"1E300", "<float>:1e+299"},
        {"1e-400", "<float>:0"},
        {"1..5", "<integer>:1 <.> <float>:0.5"},
        {"12345678901234567890.5", "!Integer Overflow (>9 digits)"},
        // comments of both kinds nest, each closed by its own kind
        {"a { b { c } d } e", "<identifier>:A <identifier>:E"},
        {"a /* b /* c */ d */ e", "<identifier>:A <identifier>:E"},
        {"/* { */ x", "!Un-terminated Comment"},
        {"{ /* } */ } x", "<identifier>:X"},
        {"x ! to the end of the line\ny", "<identifier>:X <identifier>:Y"},
        {"}", "!Illegal Character"},
        // strings keep their case and may hold the other quote
        {"'it\"s' \"don't\"", "<string>:it\"s <string>:don't"},
        {"'open\nx", "!Un-terminated String"},
        // single and paired operators
        {"a**b//c", "<identifier>:A <timestimes> <identifier>:B <divdiv> <identifier>:C"},
        {"* * / /", "<times> <times> <divide> <divide>"},
        {"<> <= >= /= *+ < >", "<neq> <leq> <geq> <neq> <timesplus> <ltn> <gtr>"},
        {"( ) [ ] ^ , ; : = $ % & ? @ | ~",
         "<(> <)> <[> <]> <^> <comma> <semicolon> <:> <equal> <dollar> <percent> <and> <question> <at> <or> <tilde>"},
        {"_a \\", "<character> <identifier>:A <character>"},
        // names: keywords, built-ins, PI, disabled keywords, older time levels
        {"end End VARIABLES", "END END VARIABLES"},
        {"sin Sin SIN", "<func.ident>:SIN <func.ident>:SIN <func.ident>:SIN"},
        {"pi mode lambda volj", "<identifier>:PI <identifier>:MODE <identifier>:LAMBDA <identifier>:VOLJ"},
        {"u#1", "<identifier>:U <sharp> <integer>:1"},
        {"u # 2.5", "<identifier>:U <sharp> <float>:2.5"},
        {"#foo", "<character> <identifier>:FOO"},
        {"#INCLUDE 3 x", "<empty> <identifier>:X"},
        {"#uncoded x", "<identifier>:X"},
        {"#CODED", "!Coded script text is not supported: #CODED"},
        {"#decode 'f'", "!Coded script text is not supported: #DECODE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        parse_pde r;
        EXPECT_EQ(lex_text(r, c.text), c.tokens);
    }
}

TEST(Lexer, PositionsAreWhereTokensEnd) {
    quiet_logs quiet;
    parse_pde r;
    bstringvector lines;
    split_lines("  alpha = 12\n\n beta", lines);
    ASSERT_TRUE(r.initialize("pos.pde", &lines));
    r.grow_stack(2);
    struct Want {
        int symbol, line, column;
    };
    const Want want[] = {{pde::identifier, 1, 8}, {23, 1, 10}, {pde::integer, 1, 13}, {pde::identifier, 3, 6}};
    for (const Want& w : want) {
        EXPECT_EQ(r.readsymbol(1), w.symbol);
        EXPECT_EQ(r.cells[1].pos.line, w.line);
        EXPECT_EQ(r.cells[1].pos.column, w.column);
    }
    EXPECT_EQ(r.readsymbol(1), pde::eof);
}

TEST(Lexer, KeywordStates) {
    parse_pde r;
    EXPECT_EQ(lex_text(r, "mode"), "<identifier>:MODE");
    r.enable_name("mode");
    r.enable_name("Lambda");
    EXPECT_EQ(lex_text(r, "MODE lambda"), "MODE LAMBDA");
    r.disable_name("MODE");
    r.disable_name("end");
    EXPECT_EQ(lex_text(r, "mode end lambda"), "<identifier>:MODE <identifier>:END LAMBDA");
    r.enable_name("end");
    EXPECT_EQ(lex_text(r, "end"), "END");
}

TEST(Lexer, NamesFromTheScopesAndFreshNames) {
    quiet_logs quiet;
    symtab nest;
    SYMtable* outer = nest.nest();
    idtable::add_coordinate(*outer, "X", 1);
    idrec* dx = idtable::add_builtin(*outer, "DX", ops::deriv, 1, 0, 1, 0, ids::DifferentialOp);
    auto* f = static_cast<idrec*>(outer->insert(new idrec("F")));
    f->kind = ids::FunctionParameter;
    auto* p = static_cast<idrec*>(outer->insert(new idrec("P0")));
    p->kind = ids::PointParameter;
    auto* s = static_cast<idrec*>(outer->insert(new idrec("LABEL1")));
    s->kind = ids::StringParameter;
    parse_pde r(nullptr, &nest);
    EXPECT_EQ(lex_text(r, "x dx f p0 label1 other"),
              "<identifier>:X <func.ident>:DX <ufunc.ident> <point.ident> <string.ident> <identifier>:OTHER");
    // The record of the first name of a text.
    auto first_name = [&](const char* text) {
        bstringvector lines;
        lines.push_text(text);
        EXPECT_TRUE(r.initialize("names.pde", &lines));
        r.readsymbol(1);
        return r.cells[1].ident;
    };
    idrec* other = first_name("other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->kind, ids::NullKind);  // a fresh record in no table
    ASSERT_NE(other->value, nullptr);
    EXPECT_EQ(other->value->op, ops::realzero);
    EXPECT_EQ(first_name("dx"), dx);
    EXPECT_EQ(first_name("P0"), p);
    // A fresh record taken by an action is its own.
    std::unique_ptr<idrec> taken(r.adopt(first_name("fresh")));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name, "FRESH");
    trees::destruct_tree(&taken->value);
    EXPECT_EQ(r.adopt(taken.get()), nullptr);
}

// Include files: nesting, the search beside the script, missing files,
// cycles however the path is written, and what is no regular file.
class Includes : public ::testing::Test {
protected:
    std::string read(const std::string& main_text) {
        std::string path = dir.write("main.pde", main_text);
        parse_pde r;
        std::string out = lex_text_file(r, path);
        return out;
    }
    // The terminals of a script file as lex_text gives them.
    static std::string lex_text_file(parse_pde& r, const std::string& path) {
        quiet_logs quiet;
        std::string out;
        try {
            if (!r.initialize(path.c_str())) return "(not opened)";
            r.grow_stack(2);
            for (int n = 0; n < 200; ++n) {
                int s = r.readsymbol(1);
                if (s == pde::eof) break;
                if (!out.empty()) out += ' ';
                out += r.symbol_name(s);
                if (s == pde::identifier) out += std::string(":") + r.cells[1].text.c_str();
                if (s == pde::identifier && r.cells[1].pos.file)
                    out += "@" + std::to_string(r.cells[1].pos.line);
            }
        } catch (const rt_exception& e) {
            out += out.empty() ? "!" : " !";
            out += e.message;
            out += " @" + std::to_string(e.location ? e.location->line : -1) + ":" +
                   std::to_string(e.location ? e.location->column : -1);
        }
        return out;
    }
    scratch_dir dir;
};

// The paths the reader announced before opening them.
struct announcing_watch : open_watch {
    std::vector<std::string> paths;
    void before_open(const char* path) override { paths.push_back(path); }
};

TEST_F(Includes, NestedFilesContinueAfterTheDirective) {
    announcing_watch watch;
    open_watch_scope watching(&watch);
    dir.write("a.inc", "a1\n#include 'b.inc' a2\n");
    dir.write("b.inc", "b1 { a comment\n} b2");
    EXPECT_EQ(read("m1 #INCLUDE \"a.inc\" m2\nm3\n"),
              "<identifier>:M1@1 <identifier>:A1@1 <identifier>:B1@1 <identifier>:B2@2 <identifier>:A2@2 "
              "<identifier>:M2@1 <identifier>:M3@2");
    ASSERT_EQ(watch.paths.size(), 2u);
    EXPECT_EQ(watch.paths[1].substr(watch.paths[1].size() - 6), "/b.inc");
}

TEST_F(Includes, LimitsRaiseClearErrors) {
    std::string main;
    for (int k = 1; k <= 101; ++k) {
        std::string name = "f";
        name += std::to_string(k);
        name += ".inc";
        dir.write(name, "");
        main += "#include '";
        main += name;
        main += "'\n";
    }
    // The main script and 100 include files are read; the 101st is refused at its directive.
    std::string many = read(main);
    EXPECT_NE(many.find("!Too many include files (at most 100): "), std::string::npos) << many;
    EXPECT_NE(many.find("f101.inc @101:20"), std::string::npos) << many;
    // Every inclusion counts: 31 files that each include the next twice stop at the 101st inclusion.
    for (int k = 1; k <= 31; ++k) {
        std::string next = "b" + std::to_string(k + 1) + ".inc";
        dir.write("b" + std::to_string(k) + ".inc",
                  k < 31 ? "#include '" + next + "'\n#include '" + next + "'\n" : "x\n");
    }
    std::string bomb = read("#include 'b1.inc'");
    EXPECT_NE(bomb.find("!Too many include files (at most 100): "), std::string::npos) << bomb.substr(0, 200);
    // Line limits are script errors at the line that crosses them.
    std::string lines;
    for (int k = 0; k < 70000; ++k) lines += "x\n";
    dir.write("long.inc", lines);
    EXPECT_EQ(read("#include 'long.inc'"), "!Include file long.inc has more lines than can be read (65536) @65537:1");
    std::string path = dir.write("many.pde", lines);
    parse_pde r;
    std::string main_lines = lex_text_file(r, path);
    EXPECT_EQ(main_lines, "!Script file has more lines than can be read (65536): " + path + " @65537:1");
    EXPECT_EQ(read("x\ny = 1" + std::string(70000, ' ') + "z\n"), "!Line longer than 65519 characters @2:65520");
    dir.write("wide.inc", "a\n" + std::string(70000, 'w'));
    EXPECT_EQ(read("#include 'wide.inc'"), "!Line longer than 65519 characters @2:65520");
}

// A NUL byte or another control character that is no white space is an
// illegal character at its position, in a file as in given lines.
TEST_F(Includes, ControlCharactersAreIllegal) {
    // The 14 bytes take the literal's closing NUL too; reading stops at the first one.
    // NOLINTNEXTLINE(bugprone-string-constructor)
    EXPECT_EQ(read(std::string("x\nk = 1 \0+ 2\n", 14)), "!Illegal Character @2:7");
    EXPECT_EQ(read("x\nk = 1 \x01+ 2\n"), "<identifier>:X@1 <identifier>:K@2 <equal> <integer> !Illegal Character @2:8");
    EXPECT_EQ(read("k\t=\f1\r\n"), "<identifier>:K@1 <equal> <integer>");
}

TEST_F(Includes, MissingFileAndCycles) {
    EXPECT_EQ(read("x\n  #include 'nope.inc'"), "<identifier>:X@1 !Missing Include File nope.inc @2:22");
    dir.write("self.inc", "s #include 'self.inc'");
    EXPECT_EQ(read("#include 'self.inc'").substr(0, 48), "<identifier>:S@1 !Include file includes itself: ");
    dir.write("p.inc", "p #include 'q.inc'");
    dir.write("q.inc", "q #include './p.inc'");
    std::string cycle = read("#include 'p.inc'");
    EXPECT_NE(cycle.find("<identifier>:Q@1 !Include file includes itself: "), std::string::npos) << cycle;
    // A file included twice in a row, not nested, is simply read again.
    dir.write("twice.inc", "t");
    EXPECT_EQ(read("#include 'twice.inc' #include 'twice.inc'"), "<identifier>:T@1 <identifier>:T@1");
}

TEST_F(Includes, OnlyRegularFilesAndAbsolutePaths) {
    std::filesystem::create_directory(dir.file("folder.inc"));
    EXPECT_EQ(read("#include 'folder.inc'"), "!Include file folder.inc is not a regular file @1:22");
    std::string abs = dir.write("abs.inc", "inside");
    EXPECT_EQ(read("#include '" + abs + "' after"), "<identifier>:INSIDE@1 <identifier>:AFTER@1");
    parse_pde r;
    EXPECT_EQ(lex_text_file(r, dir.path()), "(not opened)");
}
