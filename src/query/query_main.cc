#include "query/query_main.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "query/analogies.h"
#include "query/neighbours.h"
#include "query/options.h"
#include "query/plot.h"
#include "query/session.h"
#include "query/similarity.h"

namespace lumora::query {

int QueryMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "-help") {
    fputs(kHelp, stdout);
    return 0;
  }
  int status = 0;
  try {
    QueryOptions options = ParseOptions(args);
    Session session;
    OpenSession(options, &session);
    switch (options.action) {
      case Action::kNone:
        status = RunQueryStream(&session, 0);
        break;
      case Action::kNeighbours:
        status = options.argument == "-" ? RunQueryStream(&session, 0)
                                         : RunNeighbours(&session, options.argument);
        break;
      case Action::kSenses:
        status = RunSenses(&session, options.argument);
        break;
      case Action::kSimilarity:
        status = RunSimilarity(&session, options.argument);
        break;
      case Action::kAnalogies:
        status = RunAnalogies(&session, options.argument);
        break;
      case Action::kPlot:
        status = RunPlot(&session, options.argument);
        break;
    }
  } catch (const Error& error) {
    fflush(stdout);
    fputs(error.what(), stderr);
    return 1;
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    fputs("lumora-query: out of memory\n", stderr);
    return 1;
  }
  fflush(stdout);
  return status;
}

}  // namespace lumora::query
