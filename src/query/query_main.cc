#include "query/query_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/version.h"
#include "query/analogies.h"
#include "query/neighbours.h"
#include "query/options.h"
#include "query/plot.h"
#include "query/run_files.h"
#include "query/session.h"
#include "query/similarity.h"

namespace lumora::query {

namespace {

bool AsksForHelp(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  // Only where an option name stands: "-neighbours -h" asks about a row.
  for (size_t i = 0; i < args.size(); i += 2) {
    if (args[i] == "-h" || args[i] == "-help" || args[i] == "--help") return true;
  }
  return false;
}

// Looked for where an option name stands, as -h is.
bool AsksForVersion(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); i += 2) {
    if (args[i] == "-version" || args[i] == "--version") return true;
  }
  return false;
}

// The action's exit status: 1 when the single query could not be answered.
int RunAction(Session* session) {
  const QueryOptions& options = session->options;
  switch (options.action) {
    case Action::kNone:
      return RunQueryStream(session, 0);
    case Action::kNeighbours:
      return options.argument == "-" ? RunQueryStream(session, 0) : RunNeighbours(session, options.argument);
    case Action::kSenses:
      return RunSenses(session, options.argument);
    case Action::kSimilarity:
      return RunSimilarity(session, options.argument);
    case Action::kAnalogies:
      return RunAnalogies(session, options.argument);
    case Action::kPlot:
      return RunPlot(session, options.argument);
  }
  return 0;
}

}  // namespace

int QueryMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (AsksForHelp(args)) {
    fputs(kHelp, stdout);
    return 0;
  }
  if (AsksForVersion(args)) {
    fputs(VersionText("lumora-query").c_str(), stdout);
    return 0;
  }
  int status = 0;
  int failed = ExitStatusOf(
      [&] {
        QueryOptions options = ParseOptions(args);
        // Before the vectors are loaded, which may take long.
        CheckRunFiles(options);
        Session session;
        OpenSession(options, &session);
        status = RunAction(&session);
        // Answers lost to a full disk are a failure, not a result.
        const bool flushed = fflush(stdout) == 0;
        if (!flushed || ferror(stdout)) Fail("cannot write standard output: %s", strerror(errno));
      },
      ErrorVoice{"lumora-query: ", stderr});
  fflush(stdout);
  return failed != 0 ? failed : status;
}

}  // namespace lumora::query
