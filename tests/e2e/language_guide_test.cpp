// The scripts of the documents (README.md and every docs/*.md) run as the
// documents say.
//
// How a document marks its scripts:
//   - a fenced block opened by "```pde" is a whole script: it runs through
//     quorvan -S and ends with the exit code its fence names ("```pde
//     exit=2"; 0 when it names none);
//   - each "Known answer: `label` = value (within tol)" line after a block
//     is a value its SUMMARY must report, and each "Known message: `text`"
//     line a text the run must print;
//   - a fragment that is not a whole script goes in a fence of another kind
//     ("```text", or a bare "```") and is not run.
// The language guide (docs/language.md) must show at least five scripts
// and five known answers; the other documents are checked the same way.
#include <gtest/gtest.h>

#include <algorithm>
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
    std::vector<std::string> messages;
};

// A document's scripts in their order, with the answers stated after each.
std::vector<guide_script> document_scripts(const std::filesystem::path& document) {
    std::ifstream in(document);
    std::vector<guide_script> out;
    std::string line;
    int number = 0;
    bool inside = false;
    bool script = false;
    while (std::getline(in, line)) {
        ++number;
        if (inside) {
            if (line.rfind("```", 0) == 0) {
                inside = false;
            } else if (script) {
                out.back().text += line + "\n";
            }
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            inside = true;
            script = line.rfind("```pde", 0) == 0;
            if (!script) continue;
            guide_script s;
            s.line = number;
            std::size_t at = line.find("exit=");
            if (at != std::string::npos) s.exit_code = std::stoi(line.substr(at + 5));
            out.push_back(s);
            continue;
        }
        const std::string said = "Known message: `";
        if (line.rfind(said, 0) == 0 && !out.empty()) {
            std::size_t close = line.rfind('`');
            if (close < said.size()) {
                ADD_FAILURE() << document.filename() << " line " << number << " is not of the form Known message: `text`";
                continue;
            }
            out.back().messages.push_back(line.substr(said.size(), close - said.size()));
            continue;
        }
        const std::string key = "Known answer: `";
        if (line.rfind(key, 0) == 0 && !out.empty()) {
            std::size_t close = line.find('`', key.size());
            std::size_t eq = line.find(" = ", close);
            std::size_t within = line.find("(within ", eq);
            if (close == std::string::npos || eq == std::string::npos || within == std::string::npos) {
                ADD_FAILURE() << document.filename() << " line " << number
                              << " is not of the form Known answer: `label` = value (within tol)";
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

// Runs each script of the document and checks its exit code and stated
// answers, counting the answers checked into `answers`.
void run_document_scripts(const std::filesystem::path& document, const std::vector<guide_script>& scripts,
                          std::size_t& answers) {
    const std::string name = document.parent_path().filename() == "docs"
                                 ? "docs/" + document.filename().string()
                                 : document.filename().string();
    for (const guide_script& s : scripts) {
        SCOPED_TRACE("the script at line " + std::to_string(s.line) + " of " + name);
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
            ADD_FAILURE() << "the document states exit code " << s.exit_code;
        }
        for (const std::string& m : s.messages) EXPECT_NE(o.output.find(m), std::string::npos) << m << "\n" << o.output;
        std::string reports = o.output + "\n" + o.log;
        for (const known_answer& a : s.answers) {
            std::optional<double> got = e2e::reported(reports, a.label);
            ASSERT_TRUE(got.has_value()) << a.label << " is not reported:\n" << reports;
            EXPECT_NEAR(*got, a.value, a.tolerance) << a.label;
            ++answers;
        }
    }
}

// README.md and every docs/*.md but the language guide, in name order.
std::vector<std::filesystem::path> other_documents() {
    const std::filesystem::path root(QV_SOURCE_DIR);
    std::vector<std::filesystem::path> out{root / "README.md"};
    std::vector<std::filesystem::path> docs;
    for (const auto& entry : std::filesystem::directory_iterator(root / "docs"))
        if (entry.path().extension() == ".md" && entry.path().filename() != "language.md")
            docs.push_back(entry.path());
    std::sort(docs.begin(), docs.end());
    out.insert(out.end(), docs.begin(), docs.end());
    return out;
}

}  // namespace

TEST(LanguageGuide, EveryScriptRunsAndGivesItsStatedAnswers) {
    QV_E2E_NEEDS_PAINTING();
    const std::filesystem::path guide = std::filesystem::path(QV_SOURCE_DIR) / "docs" / "language.md";
    std::vector<guide_script> scripts = document_scripts(guide);
    ASSERT_GE(scripts.size(), 5u) << "the guide's scripts were not found";
    std::size_t answers = 0;
    run_document_scripts(guide, scripts, answers);
    if (HasFatalFailure()) return;
    EXPECT_GE(answers, 5u) << "the guide's known answers were not found";
}

TEST(Documents, EveryScriptRunsAndGivesItsStatedAnswers) {
    QV_E2E_NEEDS_PAINTING();
    for (const std::filesystem::path& document : other_documents()) {
        SCOPED_TRACE(document.string());
        ASSERT_TRUE(std::filesystem::exists(document));
        std::size_t answers = 0;
        run_document_scripts(document, document_scripts(document), answers);
        if (HasFatalFailure()) return;
    }
}
