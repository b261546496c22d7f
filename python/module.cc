// The compiled part of the Python package `lumora` (lumora._lumora): thin
// bindings over train_call, the vector rows of src/output, query_calls and annotate_calls.
// Every long call runs with the GIL released; the pure-Python layer
// (lumora/__init__.py) gives them their documented signatures.

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "annotate_calls.h"
#include "base/error.h"
#include "query/row_kind.h"
#include "query_calls.h"
#include "train_call.h"
#include "output/vector_rows.h"

namespace py = pybind11;
using namespace lumora;
using namespace lumora::python;

namespace {

// Names are bytes in the files; those that are not UTF-8 come to Python
// with their bytes kept (surrogateescape), as os.fsdecode keeps file names.
py::str Text(const std::string& bytes) {
  // Each invalid byte becomes one lone surrogate, for example 0xff becomes U+DCFF, and encoding
  // with the same handler gives the byte back. The call returns a new reference, which
  // reinterpret_steal takes over without counting it again; on null the Python error is already
  // set and is carried on as a C++ exception.
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::list Texts(const std::vector<std::string>& list) {
  py::list out;
  for (const std::string& s : list) out.append(Text(s));
  return out;
}

// Gives NumPy a view of the rows' own memory, not a copy. Passing an owner as the base is what
// makes pybind11 skip the copy, and it keeps that Python object alive as long as the array, so the
// memory cannot go away under it.
py::array MatrixOf(const std::shared_ptr<VectorRows>& rows, py::handle owner) {
  const std::vector<py::ssize_t> shape{rows->rows, rows->dim};
  if (rows->Mapped()) {
    // Strides count bytes. In the mapped file a row starts row_bytes after the one before, which
    // may be more than its floats take up, so whatever lies between two rows' values is stepped
    // over.
    const std::vector<py::ssize_t> strides{rows->row_bytes, static_cast<py::ssize_t>(sizeof(float))};
    py::array view(py::dtype::of<float>(), shape, strides, rows->mapping.data + rows->first_value, owner);
    view.attr("setflags")(py::arg("write") = false);  // the mapping is read-only
    return view;
  }
  // Rows held in memory are packed without gaps: with dim 300 the strides are 1200 and 4 bytes.
  // This view stays writable, so a change made in Python changes rows->values itself.
  const std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(rows->dim * sizeof(float)),
                                         static_cast<py::ssize_t>(sizeof(float))};
  return py::array(py::dtype::of<float>(), shape, strides, rows->values.data(), owner);
}

// Classified afresh on each access and listed in row order, so kinds[i], names[i] and row i of the
// matrix belong together.
py::list KindsOf(const VectorRows& rows) {
  py::list kinds;
  for (int64_t r = 0; r < rows.rows; r++) kinds.append(query::KindName(query::ClassifyName(rows.Name(r), false)));
  return kinds;
}

// Builds a new list on each access; a caller that loops over it does better to keep the result.
// Name(r) is copied into a string because Text takes one.
py::list NamesOf(const VectorRows& rows) {
  py::list names;
  for (int64_t r = 0; r < rows.rows; r++) names.append(Text(std::string(rows.Name(r))));
  return names;
}

// Makes (name, score, kind) tuples in the order found. It creates Python objects, so the callers
// below run it only after their GIL release has ended.
py::list NeighbourList(const std::vector<Neighbour>& found) {
  py::list out;
  for (const Neighbour& n : found) out.append(py::make_tuple(Text(n.name), n.score, n.kind));
  return out;
}

}  // namespace

PYBIND11_MODULE(_lumora, m) {
  m.doc() = "The compiled core of lumora: training, annotation and queries in-process.";
  static py::exception<Error> error(m, "Error", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      error(e.what());
    }
  });

  py::class_<VectorRows, std::shared_ptr<VectorRows>>(m, "VectorRows")
      .def_static("load", &LoadVectorRows, py::arg("path"), py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("path", [](const VectorRows& r) { return r.path; })
      .def_property_readonly("binary", [](const VectorRows& r) { return r.binary; })
      .def_property_readonly("mapped", [](const VectorRows& r) { return r.Mapped(); })
      .def_property_readonly("dim", [](const VectorRows& r) { return r.dim; })
      .def("__len__", [](const VectorRows& r) { return r.rows; })
      .def_property_readonly("names", &NamesOf)
      .def("find", [](VectorRows& r, const std::string& name) { return r.Find(name); }, py::arg("name"))
      .def_property_readonly("kinds", &KindsOf)
      .def_property_readonly("matrix",
                             [](py::object self) { return MatrixOf(self.cast<std::shared_ptr<VectorRows>>(), self); })
      .def("save", &SaveVectorRows, py::arg("path"), py::arg("binary"), py::call_guard<py::gil_scoped_release>());

  m.def(
      "train",
      [](const std::vector<std::string>& args, std::function<bool(long long, long long)> progress) {
        // The calling thread, between the workers' steps: Ctrl-C (Python's
        // handler only sets a flag) and the progress display, with the GIL.
        auto poll = [&](long long done, long long planned) {
          py::gil_scoped_acquire gil;
          if (PyErr_CheckSignals() != 0) throw py::error_already_set();
          return progress ? progress(done, planned) : true;
        };
        TrainOutcome outcome;
        {
          py::gil_scoped_release release;
          outcome = TrainInProcess(args, poll);
        }
        if (outcome.stopped) {  // the progress display asked to stop
          PyErr_SetNone(PyExc_KeyboardInterrupt);
          throw py::error_already_set();
        }
        return py::make_tuple(outcome.rows, outcome.words_done, outcome.words_planned, outcome.seconds);
      },
      py::arg("args"), py::arg("progress"));

  py::class_<QuerySession>(m, "QuerySession")
      .def(py::init(&OpenQuerySession), py::arg("vectors"), py::arg("wordnet"),
           py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("warnings", [](const QuerySession& q) { return q.warnings; })
      .def(
          "most_similar",
          [](QuerySession& q, const std::vector<std::string>& positive, const std::vector<std::string>& negative,
             int topn, unsigned kinds, bool exclude_own) {
            std::vector<Neighbour> found;
            {
              py::gil_scoped_release release;
              found = MostSimilar(&q, positive, negative, topn, kinds, exclude_own);
            }
            return NeighbourList(found);
          },
          py::arg("positive"), py::arg("negative"), py::arg("topn"), py::arg("kinds"), py::arg("exclude_own"))
      .def(
          "most_similar_batch",
          [](QuerySession& q, const std::vector<std::string>& names, int topn, unsigned kinds, bool exclude_own) {
            std::vector<std::vector<Neighbour>> found;
            {
              py::gil_scoped_release release;
              found = MostSimilarBatch(&q, names, topn, kinds, exclude_own);
            }
            py::list out;
            for (const auto& list : found) out.append(NeighbourList(list));
            return out;
          },
          py::arg("names"), py::arg("topn"), py::arg("kinds"), py::arg("exclude_own"))
      .def(
          "senses",
          [](QuerySession& q, const std::string& word) {
            std::vector<SenseRow> rows;
            {
              py::gil_scoped_release release;
              rows = Senses(&q, word);
            }
            py::list out;
            for (const SenseRow& r : rows) {
              py::dict d;
              d["name"] = Text(r.name);
              d["kind"] = r.kind;
              d["similarity"] = r.score;
              d["lemmas"] = Texts(r.lemmas);
              d["gloss"] = Text(r.gloss);
              d["nearest"] = Texts(r.nearest);
              out.append(d);
            }
            return out;
          },
          py::arg("word"))
      .def("similarity", &Similarity, py::arg("a"), py::arg("b"), py::call_guard<py::gil_scoped_release>())
      .def(
          "evaluate_word_pairs",
          [](QuerySession& q, const std::string& path) {
            PairScores s;
            {
              py::gil_scoped_release release;
              s = EvaluateWordPairs(&q, path);
            }
            py::dict d;
            d["pairs"] = s.pairs;
            d["found"] = s.found;
            d["coverage"] = s.coverage;
            d["spearman"] = s.spearman;
            d["pearson"] = s.pearson;
            d["malformed"] = s.malformed;
            d["note"] = s.note;
            return d;
          },
          py::arg("path"))
      .def(
          "evaluate_analogies",
          [](QuerySession& q, const std::string& path, long long restrict_rows) {
            AnalogyResult result;
            {
              py::gil_scoped_release release;
              result = EvaluateAnalogies(&q, path, restrict_rows);
            }
            py::list sections;
            for (const SectionResult& s : result.sections) {
              py::dict d;
              d["section"] = s.name;
              d["questions"] = s.questions;
              d["covered"] = s.covered;
              d["3cosadd"] = s.add_accuracy;
              d["3cosmul"] = s.mul_accuracy;
              sections.append(d);
            }
            return py::make_tuple(sections, result.note);
          },
          py::arg("path"), py::arg("restrict_rows"))
      .def("plot", &Plot, py::arg("word"), py::arg("k"), py::call_guard<py::gil_scoped_release>());

  py::class_<AnnotateSetup>(m, "Annotator")
      .def(py::init([](const std::string& wordnet, const std::string& tagger, const std::string& mode, int window,
                       bool mwe, bool stopwords, const std::string& vectors, const std::string& output_rows,
                       std::optional<double> context_weight, std::optional<int> adapt,
                       std::optional<double> adapt_weight, const std::string& reference,
                       std::optional<double> reference_weight) {
             annotate::AnnotateOptions options;
             if (mode == "first") options.mode = annotate::SenseMode::kFirst;
             else if (mode == "all") options.mode = annotate::SenseMode::kAll;
             else if (mode == "connected") options.mode = annotate::SenseMode::kConnected;
             else if (mode == "context") options.mode = annotate::SenseMode::kContext;
             else Fail("option -mode takes first, all, connected or context, not '%s'", Printable(mode).c_str());
             // The program's ranges, for the numbers given.
             if (context_weight && !(*context_weight >= 0 && *context_weight <= 1e6))
               Fail("option -context-weight takes a number from 0 to 1e6");
             if (adapt && (*adapt < 0 || *adapt > 100)) Fail("option -adapt takes a whole number from 0 to 100");
             if (adapt_weight && !(*adapt_weight >= 1e-6 && *adapt_weight <= 1e12))
               Fail("option -adapt-weight takes a number from 1e-06 to 1e+12");
             if (reference_weight && !(*reference_weight >= 0 && *reference_weight <= 1e6))
               Fail("option -reference-weight takes a number from 0 to 1e6");
             if (window < 0 || window > 1000) Fail("option -window takes a whole number from 0 to 1000");
             options.window = window;
             options.multiword = mwe;
             options.stopwords = stopwords;
             ContextOptions context{vectors, output_rows, context_weight, adapt, adapt_weight, reference,
                                    reference_weight};
             py::gil_scoped_release release;
             return LoadAnnotateSetup(wordnet, tagger, options, context);
           }),
           py::arg("wordnet"), py::arg("tagger"), py::arg("mode"), py::arg("window"), py::arg("mwe"),
           py::arg("stopwords"), py::arg("vectors") = "", py::arg("output_rows") = "",
           py::arg("context_weight") = py::none(), py::arg("adapt") = py::none(),
           py::arg("adapt_weight") = py::none(), py::arg("reference") = "",
           py::arg("reference_weight") = py::none())
      .def(
          "annotate_lines",
          [](const AnnotateSetup& setup, const std::vector<std::string>& lines) {
            std::vector<std::string> out;
            {
              py::gil_scoped_release release;
              out = AnnotateLines(setup, lines);
            }
            py::list result;
            for (const std::string& line : out) result.append(py::bytes(line));
            return result;
          },
          py::arg("lines"))
      .def(
          "annotate_file",
          [](const AnnotateSetup& setup, const std::string& input, const std::string& output, int threads) {
            std::string text;
            {
              py::gil_scoped_release release;
              text = AnnotateFile(setup, input, output, threads);
            }
            return py::bytes(text);
          },
          py::arg("input"), py::arg("output"), py::arg("threads"))
      .def("write_text", &WriteAnnotatedText, py::arg("path"), py::arg("text"),
           py::call_guard<py::gil_scoped_release>());
}
