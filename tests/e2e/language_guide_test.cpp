// The scripts of the language guide (docs/language.md) run as the guide
// says: each fenced "pde" block runs through quorvan -S and ends with the
// exit code its fence names ("pde exit=2"; 0 when it names none), and each
// "Known answer: `label` = value (within tol)" line after a block is a
// value its SUMMARY must report.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "e2e/e2e.h"

namespace {

struct known_answer {
    std::string label;
    double value = 0;
    double tolerance = 0;
};

struct guide_script {
    int line = 0;        // the line of its opening fence
    int exit_code = 0;   // what the run must end with
    std::string text;
    std::vector<known_answer> answers;
};

// The guide's scripts in their order, with the answers stated after each.
std::vector<guide_script> guide_scripts() {
    std::ifstream in(std::filesystem::path(QV_SOURCE_DIR) / "docs" / "language.md");
    std::vector<guide_script> out;
    std::string line;
    int number = 0;
    bool inside = false;
    while (std::getline(in, line)) {
        ++number;
        if (inside) {
            if (line.rfind("```", 0) == 0) {
                inside = false;
            } else {
                out.back().text += line + "\n";
            }
            continue;
        }
        if (line.rfind("```pde", 0) == 0) {
            guide_script s;
            s.line = number;
            std::size_t at = line.find("exit=");
            if (at != std::string::npos) s.exit_code = std::stoi(line.substr(at + 5));
            out.push_back(s);
            inside = true;
            continue;
        }
        const std::string key = "Known answer: `";
        if (line.rfind(key, 0) == 0 && !out.empty()) {
            std::size_t close = line.find('`', key.size());
            std::size_t eq = line.find(" = ", close);
            std::size_t within = line.find("(within ", eq);
            if (close == std::string::npos || eq == std::string::npos || within == std::string::npos) {
                ADD_FAILURE() << "line " << number << " is not of the form Known answer: `label` = value (within tol)";
                continue;
            }
            known_answer a;
            a.label = line.substr(key.size(), close - key.size());
            a.value = std::stod(line.substr(eq + 3));
            a.tolerance = std::stod(line.substr(within + 8));
            out.back().answers.push_back(a);
        }
    }
    return out;
}

}  // namespace

TEST(LanguageGuide, EveryScriptRunsAndGivesItsStatedAnswers) {
    QV_E2E_NEEDS_PAINTING();
    std::vector<guide_script> scripts = guide_scripts();
    ASSERT_GE(scripts.size(), 5u) << "the guide's scripts were not found";
    std::size_t answers = 0;
    for (const guide_script& s : scripts) {
        SCOPED_TRACE("the script at line " + std::to_string(s.line) + " of docs/language.md");
        e2e::sandbox box;
        box.write("guide.pde", s.text);
        e2e::outcome o = box.run("guide.pde", 120);
        ASSERT_EQ(o.exit_code, s.exit_code) << o.output << "\n" << o.log;
        // A script error names its place; a part not built says so.
        if (s.exit_code == 2) {
            EXPECT_NE(o.output.find("Line"), std::string::npos) << "no position in:\n" << o.output;
        } else if (s.exit_code == 4) {
            EXPECT_NE(o.output.find("is not built yet"), std::string::npos) << o.output;
        } else if (s.exit_code != 0) {
            ADD_FAILURE() << "the guide states exit code " << s.exit_code;
        }
        std::string reports = o.output + "\n" + o.log;
        for (const known_answer& a : s.answers) {
            std::optional<double> got = e2e::reported(reports, a.label);
            ASSERT_TRUE(got.has_value()) << a.label << " is not reported:\n" << reports;
            EXPECT_NEAR(*got, a.value, a.tolerance) << a.label;
            ++answers;
        }
    }
    EXPECT_GE(answers, 5u) << "the guide's known answers were not found";
}
