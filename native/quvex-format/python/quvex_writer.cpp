// QuvexWriter: host units written as a canonical Quvex document. The file is either completed by
// a successful close or removed, and removal touches only the file the writer created. The writer
// belongs to the process that opened it: a fork child's copy refuses use and drops as nothing,
// also when the fork came in the middle of a call (from host code the call ran, or a signal
// handler): the child's part of that call writes and removes nothing and fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/retained_size.hpp"
#include "placeholder/projection.hpp"
#include "python/binding/entries.hpp"
#include "python/host/host_to_records.hpp"
#include "quvex/document_writer.hpp"

namespace quvex::py {
namespace {

// The created file, with its directory and identity: a later removal unlinks the name only while
// it still leads to this file, so a replaced file, a moved one, or a device the path named is kept.
class OutputFile {
 public:
  static IoResult<OutputFile> create(const std::string& path) {
    if (auto bad = check_path(path)) return err(std::move(*bad));
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    OutputFile f;
    f.name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    f.dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (f.dir_fd_ < 0) return err(IoError::from_errno(errno));
    if (f.name_.empty()) return err(IoError::from_errno(EISDIR));
    do {
      f.fd_ = ::openat(f.dir_fd_, f.name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (f.fd_ < 0 && errno == EINTR && retry_interrupted());
    if (f.fd_ < 0) return err(IoError::from_errno(errno));
    struct stat st{};
    if (::fstat(f.fd_, &st) != 0) return err(IoError::from_errno(errno));
    f.dev_ = st.st_dev;
    f.ino_ = st.st_ino;
    return f;
  }

  OutputFile(OutputFile&& o) noexcept
      : dir_fd_(std::exchange(o.dir_fd_, -1)), fd_(std::exchange(o.fd_, -1)), name_(std::move(o.name_)),
        dev_(o.dev_), ino_(o.ino_) {}
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile() {
    (void)close();
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }

  int fd() const { return fd_; }

  // A failure of close may be the first report of lost bytes.
  IoResult<void> close() {
    if (fd_ < 0) return {};
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return err(IoError::from_errno(errno));
    return {};
  }

  // Unlinks the name when it still leads to the created file: a regular file, or a link to it
  // (the link goes, never its target). Anything else there counts as not found.
  IoResult<void> remove() {
    struct stat target{};
    struct stat entry{};
    if (::fstatat(dir_fd_, name_.c_str(), &target, 0) != 0 ||
        ::fstatat(dir_fd_, name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return err(IoError::from_errno(errno));
    }
    const bool same = target.st_dev == dev_ && target.st_ino == ino_;
    if (!same || !(S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode))) return err(IoError::from_errno(ENOENT));
    if (::unlinkat(dir_fd_, name_.c_str(), 0) != 0) return err(IoError::from_errno(errno));
    return {};
  }

 private:
  OutputFile() = default;
  int dir_fd_ = -1;
  int fd_ = -1;
  std::string name_;
  dev_t dev_{};
  ino_t ino_{};
};

constexpr std::string_view kWriterName = "Quvex writer";

struct Session {
  OutputFile file;
  std::optional<document::DocumentWriter> writer;
  ProcessOwner owner;  // the process of the call that created the file

  // Drops the writer and its file; the bytes are not worth writing out. A fork child only closes
  // its copies of the descriptors.
  IoResult<void> discard() {
    writer.reset();
    (void)file.close();
    if (!owner.here()) return err(fork_child_error(kWriterName));
    return file.remove();
  }
};

// A failure of a chunk: the placeholder engine's or the writer's.
using ChunkError = std::variant<placeholder::PlaceholderError, document::WriterError>;

struct WriterState {
  std::unique_ptr<Session> session;
  bool closed = false;
  bool aborted = false;

  ~WriterState() {
    if (session) (void)session->discard();
  }

  bool forked() const { return session && !session->owner.here(); }

  // Every failure after creation, in the process that owns the file: the file goes, deletion
  // errors give way to the cause.
  void abort_quietly() {
    std::unique_ptr<Session> s = std::move(session);
    aborted = true;
    if (s) without_gil([&] { (void)s->discard(); });
  }
};

Err<Raised> raise_writer_error(const document::WriterError& e) {
  if (const auto* io = std::get_if<IoError>(&e.error)) return raise_io_error_with_path(*io, std::nullopt);
  return raise_value_error(e.message());
}

Err<Raised> raise_chunk_error(const ChunkError& e) {
  if (const auto* p = std::get_if<placeholder::PlaceholderError>(&e)) {
    return raise_value_error(placeholder::placeholder_error_message(*p));
  }
  return raise_writer_error(std::get<document::WriterError>(e));
}

Err<Raised> raise_unusable(const WriterState& s) {
  return raise_runtime_error(s.closed ? "Quvex writer is closed" : "Quvex writer is aborted");
}

// A writer open across a fork: the child neither writes, closes nor removes the parent's file. Asked
// when a call starts and after each step that may have run host code or signal handlers (which may
// fork); the fork error then takes the place of whatever else the step raised.
bool forked(const WriterState& s) {
  if (!s.forked()) return false;
  raise_runtime_error(fork_child_error(kWriterName).text());
  return true;
}

// A failed step: in a fork child the fork error, and the file stays the parent's; otherwise the
// file goes and `raise()` raises the cause.
template <class Raise>
Err<Raised> fail(WriterState& s, Raise&& raise) {
  refresh_after_host_code();
  if (forked(s)) return raised();
  s.abort_quietly();
  return raise();
}

std::optional<std::string> owned(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

struct NewArgs {
  std::string_view path, source_locale;
  std::optional<std::string_view> target_locale;
  std::vector<std::string> target_locales;
  std::string_view format_version, export_origin, export_timestamp;
  std::optional<std::string_view> source_language, target_language;
  std::vector<std::string> target_languages;
  PyObject* extensions;  // read as the header's extensions, which name it themselves
};
constexpr Param kNewParams[] = {
    arg<&NewArgs::path>("path"),
    arg<&NewArgs::source_locale>("source_locale"),
    arg<&NewArgs::target_locale>("target_locale"),
    arg<&NewArgs::target_locales>("target_locales"),
    arg<&NewArgs::format_version>("format_version"),
    arg<&NewArgs::export_origin>("export_origin"),
    arg<&NewArgs::export_timestamp>("export_timestamp"),
    arg<&NewArgs::source_language>("source_language"),
    arg<&NewArgs::target_language>("target_language"),
    arg<&NewArgs::target_languages>("target_languages"),
    arg<&NewArgs::extensions>("extensions"),
};
constexpr Signature kNew{"QuvexWriter", kNewParams};

std::unique_ptr<WriterState> make(NewArgs& a) {
  std::string path(a.path);
  DocumentHeader h;
  h.source_locale = std::string(a.source_locale);
  h.target_locale = owned(a.target_locale);
  h.target_locales = std::move(a.target_locales);
  h.format_version = std::string(a.format_version);
  h.export_origin = std::string(a.export_origin);
  h.export_timestamp = std::string(a.export_timestamp);
  h.source_language = owned(a.source_language);
  h.target_language = owned(a.target_language);
  h.target_languages = std::move(a.target_languages);
  auto extensions = extract_extensions(a.extensions, "extensions");
  if (!extensions.ok()) return nullptr;
  h.extensions = std::move(extensions).value();
  // Reading the extensions ran host code, which may have forked: the child opens no file there.
  refresh_after_host_code();
  if (const CallStop* call = CallStop::current(); call && call->generation() != process_generation()) {
    raise_runtime_error(fork_child_error(kWriterName).text());
    return nullptr;
  }
  std::variant<std::monostate, IoError, document::WriterError> failure;
  auto session = without_gil([&]() -> std::unique_ptr<Session> {
    auto file = OutputFile::create(path);
    if (!file) {
      failure = std::move(file).error();
      return nullptr;
    }
    auto s = std::make_unique<Session>(Session{std::move(*file), std::nullopt, ProcessOwner(call_generation())});
    auto writer = document::DocumentWriter::start(document::OutputSink::to_fd(s->file.fd(), kWriterName), h);
    if (!writer) {
      failure = std::move(writer).error();
      (void)s->discard();
      return nullptr;
    }
    s->writer.emplace(std::move(*writer));
    return s;
  });
  if (const auto* io = std::get_if<IoError>(&failure)) {
    raise_io_error_with_path(*io, std::nullopt);
    return nullptr;
  }
  if (const auto* w = std::get_if<document::WriterError>(&failure)) {
    raise_writer_error(*w);
    return nullptr;
  }
  auto state = std::make_unique<WriterState>();
  state->session = std::move(session);
  if (forked(*state)) return nullptr;  // a signal handler forked while the file was made
  return state;
}

struct WriteArgs {
  std::string_view unit_id;
  PyObject* data;
};
constexpr Param kWriteParams[] = {arg<&WriteArgs::unit_id>("unit_id"), arg<&WriteArgs::data>("data")};
constexpr Signature kWrite{"write", kWriteParams, "QuvexWriter"};

Ref write(WriterState& s, const WriteArgs& a) {
  if (forked(s)) return raised();
  std::string id(a.unit_id);
  if (!s.session) return raise_unusable(s);
  auto data = extract_unit(a.data);
  if (!data.ok()) return fail(s, [] { return raised(); });
  refresh_after_host_code();
  if (forked(s)) return raised();
  auto written = without_gil([&] { return s.session->writer->write_unit(id, *data); });
  if (!written) return fail(s, [&] { return raise_writer_error(written.error()); });
  if (forked(s)) return raised();
  return none();
}

struct BatchItem {
  std::string id;
  Ref data;  // strong: host code run while reading earlier items may drop them from `items`
};

Err<Raised> refuse_item(PyObject* item) {
  if (!PyTuple_Check(item)) return raise_not_instance(item, "tuple");
  if (PyTuple_GET_SIZE(item) != 2) return raise_type_error("expected tuple of length 2");
  return raise_not_instance(PyTuple_GET_ITEM(item, 0), "str");
}

PyResult<std::vector<BatchItem>> batch_items(PyObject* items) {
  if (PyUnicode_Check(items)) return raise_type_error("'str' object cannot be taken as a sequence of items");
  if (!PySequence_Check(items)) return raise_not_instance(items, "Sequence");
  std::vector<BatchItem> out;
  for (Py_ssize_t i = 0;; ++i) {
    // The length is read each round: item lookups may run host code that changes it.
    const Py_ssize_t size = PySequence_Size(items);
    if (size < 0) return raised();
    if (i >= size) break;
    Ref item = Ref::steal(PySequence_GetItem(items, i));
    if (!item) return raised();
    if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2 ||
        !PyUnicode_Check(PyTuple_GET_ITEM(item.get(), 0))) {
      return refuse_item(item.get());
    }
    auto id = to_str(PyTuple_GET_ITEM(item.get(), 0));
    if (!id.ok()) return raised();
    out.push_back(BatchItem{std::string(*id), Ref::borrow(PyTuple_GET_ITEM(item.get(), 1))});
  }
  return out;
}

std::optional<ChunkError> write_chunk(document::DocumentWriter& writer,
                                      std::vector<std::pair<std::string, Data>>& chunk, bool resolve) {
  for (auto& [id, data] : chunk) {
    auto prepared = resolve ? placeholder::resolve_unit_placeholders(std::move(data))
                            : placeholder::literalize_unit_placeholders(std::move(data));
    if (!prepared) return ChunkError(std::move(prepared).error());
    auto written = writer.write_unit(id, *prepared);
    if (!written) return ChunkError(std::move(written).error());
  }
  chunk.clear();
  return std::nullopt;
}

struct BatchArgs {
  std::vector<BatchItem> items;
  bool resolve_placeholders;
};
constexpr Param kBatchParams[] = {arg_with<batch_items, &BatchArgs::items>("items"),
                                  arg<&BatchArgs::resolve_placeholders>("resolve_placeholders", true)};
constexpr Signature kWriteBatch{"write_batch", kBatchParams, "QuvexWriter"};

Ref write_batch(WriterState& s, BatchArgs& a) {
  if (forked(s)) return raised();
  if (!s.session) return raise_unusable(s);

  std::vector<std::pair<std::string, Data>> chunk;
  BatchBudget budget;
  auto flush = [&]() -> PyStatus {
    if (!check_signals().ok()) return fail(s, [] { return raised(); });
    if (forked(s)) return raised();
    auto failed = without_gil([&] { return write_chunk(*s.session->writer, chunk, a.resolve_placeholders); });
    budget.reset();
    if (failed) return fail(s, [&] { return raise_chunk_error(*failed); });
    if (forked(s)) return raised();
    return {};
  };
  for (BatchItem& item : a.items) {
    auto data = extract_unit(item.data.get());
    if (!data.ok()) return fail(s, [] { return raised(); });
    budget.charge(unit_entry_retained_size_by_length(item.id.size(), *data));
    chunk.emplace_back(std::move(item.id), std::move(*data));
    if (budget.full() && !flush().ok()) return raised();
  }
  if (!flush().ok()) return raised();
  return none();
}

constexpr Signature kClose{"close", {}, "QuvexWriter"};

Ref close(WriterState& s) {
  if (forked(s)) return raised();
  if (!s.session) return none();
  std::unique_ptr<Session> session = std::move(s.session);
  auto failure = without_gil([&]() -> std::optional<document::WriterError> {
    auto finished = session->writer->finish();
    session->writer.reset();
    auto closed = session->file.close();
    std::optional<document::WriterError> e;
    if (!finished) e = std::move(finished).error();
    else if (!closed) e = document::WriterError{std::move(closed).error()};
    if (e && session->owner.here()) (void)session->file.remove();
    return e;
  });
  if (!session->owner.here()) {
    // Forked by a signal handler while the end was written: the child keeps refusing.
    s.session = std::move(session);
    return raise_runtime_error(fork_child_error(kWriterName).text());
  }
  if (failure) {
    s.aborted = true;
    return raise_writer_error(*failure);
  }
  s.closed = true;
  return none();
}

constexpr Signature kAbort{"abort", {}, "QuvexWriter"};

Ref abort(WriterState& s) {
  if (forked(s)) return raised();
  if (!s.session) return none();
  std::unique_ptr<Session> session = std::move(s.session);
  s.aborted = true;
  auto removed = without_gil([&] { return session->discard(); });
  if (!removed && removed.error().condition != IoCondition::NotFound) {
    return raise_io_error_with_path(removed.error(), std::nullopt);
  }
  return none();
}

Ref get_closed(WriterState& s) { return new_bool(!s.session); }

constexpr MethodDef kMethods[] = {
    method<WriterState, kWrite, write>(),
    method<WriterState, kWriteBatch, write_batch>(),
    noargs_method<WriterState, kClose, close>(),
    noargs_method<WriterState, kAbort, abort>(),
};

constexpr GetterDef kGetters[] = {
    getter_def<WriterState, get_closed>("closed"),
};

}  // namespace

const ClassEntry entry_QuvexWriter = class_entry<WriterState, kNew, make>(kMethods, kGetters);

}  // namespace quvex::py
