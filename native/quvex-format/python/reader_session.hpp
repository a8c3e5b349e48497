// What the readers' classes share: the lifecycle of their batch calls, and the getters of the
// document header that three of them show.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/records.hpp"
#include "python/binding/api.hpp"
#include "python/host/records_to_host.hpp"

namespace quvex::py {

// What a reader's batch calls raise once it reads no further.
struct ReaderWords {
  // After `close` or a failure; empty when a closed reader answers empty batches instead.
  std::string_view closed;
  // After a lost batch, until `close`.
  std::string_view lost;
};

// For a reader whose source keeps its own failures: the session keeps none.
struct NoKeptFailure {};

// The lifecycle of a reader's batches. A failure met after a batch's units were taken is raised by
// the next call, once; a finished reader answers empty batches; a closed one refuses. A batch lost
// to an interruption, in the native work or while its host objects were made, ends the reader:
// reading on would skip the lost units silently, so every later batch call raises the lost-batch
// error (until `close`).
//
// `Reader`, the state that derives from it, gives `static constexpr ReaderWords kWords`,
// `void release_source()` (drops the source, keeps what the getters show) and, unless `Failure`
// is NoKeptFailure, `static Err<Raised> raise_failure(Failure&&)`.
template <class Reader, class Failure = NoKeptFailure>
class ReaderSession {
 public:
  // The batch sizes every batch call takes.
  static constexpr std::uint64_t kMaxBatchSize = 16384;
  // ValueError "batch_size must be between 1 and 16384" for any other: a checked_arg check, or
  // the batch call's own first step.
  static PyStatus check_batch_size(std::uint64_t n) {
    if (n >= 1 && n <= kMaxBatchSize) return {};
    return raise_value_error("batch_size must be between 1 and " + std::to_string(kMaxBatchSize));
  }

  // Before a batch reads: the call's answer when it is not to read (null with the exception set,
  // or an empty list); nothing when it reads.
  std::optional<Ref> refusal() {
    if (phase_ == Phase::Reading) return std::nullopt;
    if (phase_ == Phase::Lost) return Ref(raise_runtime_error(Reader::kWords.lost));
    if constexpr (!kKeepsNone) {
      if (pending_) {
        Failure f = std::move(*pending_);
        pending_.reset();
        return Ref(Reader::raise_failure(std::move(f)));
      }
    }
    if (phase_ == Phase::Finished) return Ref::steal(PyList_New(0));
    if (Reader::kWords.closed.empty()) return std::nullopt;  // the closed source answers for itself
    return Ref(raise_runtime_error(Reader::kWords.closed));
  }

  // After native work of a batch call: true, the reader lost and the call to end with raised(),
  // when a signal handler raised meanwhile (the call's barrier raises its exception).
  bool lost_in_native_work() {
    if (!interrupted()) return false;
    lose();
    return true;
  }

  // The batch call's result: a batch lost to an interruption while its host objects were made
  // ends the reader.
  Ref end_batch(Ref batch) {
    if (!batch && interrupted()) lose();
    return batch;
  }

  // A failure of the source: raised now when no unit was taken, otherwise kept for the next call
  // (in place of one kept before). The source is released; once the failure is raised, the
  // reader is closed, or finished when `finished`.
  PyStatus fail(Failure f, bool units_taken, bool finished = false)
    requires(!std::is_same_v<Failure, NoKeptFailure>)
  {
    release();
    phase_ = finished ? Phase::Finished : Phase::Closed;
    pending_.reset();
    if (!units_taken) return Reader::raise_failure(std::move(f));
    pending_ = std::move(f);
    return {};
  }

  // The source handed out its last unit.
  void finish() {
    release();
    phase_ = Phase::Finished;
  }

  void close() {
    release();
    phase_ = Phase::Closed;
    if constexpr (!kKeepsNone) pending_.reset();
  }

  // Closed, by `close`, a raised failure or a lost batch; not while a failure waits to be raised.
  // That is the Quvex reader's `closed`; the other readers' says whether their input is released,
  // which the batch that met the failure already did.
  bool closed() const {
    if constexpr (!kKeepsNone) {
      if (pending_) return false;
    }
    return phase_ == Phase::Closed || phase_ == Phase::Lost;
  }

 private:
  static constexpr bool kKeepsNone = std::is_same_v<Failure, NoKeptFailure>;
  enum class Phase : unsigned char { Reading, Finished, Closed, Lost };

  void release() { static_cast<Reader&>(*this).release_source(); }
  void lose() {
    close();
    phase_ = Phase::Lost;
  }

  Phase phase_ = Phase::Reading;
  [[no_unique_address]] std::conditional_t<kKeepsNone, NoKeptFailure, std::optional<Failure>> pending_;
};

// ---------------------------------------------------------------------------------------------
// The header getters: `State` gives `const DocumentHeader& header() const`.

template <class State, std::string DocumentHeader::*F>
Ref header_str(State& s) {
  return new_str(s.header().*F);
}
template <class State, std::optional<std::string> DocumentHeader::*F>
Ref header_optional_str(State& s) {
  return new_optional_str(s.header().*F);
}
template <class State, std::vector<std::string> DocumentHeader::*F>
Ref header_str_list(State& s) {
  return build_str_list(s.header().*F);
}
template <class State>
Ref header_extensions(State& s) {
  return build_str_dict(s.header().extensions);
}

inline constexpr std::size_t kHeaderGetters = 8;

// The header's getters that every reader with a header shows alike, after the reader's own.
template <class State, std::size_t N>
constexpr std::array<GetterDef, N + kHeaderGetters> with_header_getters(const GetterDef (&own)[N]) {
  const GetterDef shared[kHeaderGetters] = {
      getter_def<State, header_optional_str<State, &DocumentHeader::target_locale>>("target_locale"),
      getter_def<State, header_optional_str<State, &DocumentHeader::source_language>>("source_language"),
      getter_def<State, header_optional_str<State, &DocumentHeader::target_language>>("target_language"),
      getter_def<State, header_str_list<State, &DocumentHeader::target_locales>>("target_locales"),
      getter_def<State, header_str_list<State, &DocumentHeader::target_languages>>("target_languages"),
      getter_def<State, header_str<State, &DocumentHeader::export_origin>>("export_origin"),
      getter_def<State, header_str<State, &DocumentHeader::export_timestamp>>("export_timestamp"),
      getter_def<State, header_extensions<State>>("extensions"),
  };
  std::array<GetterDef, N + kHeaderGetters> all{};
  for (std::size_t i = 0; i < N; ++i) all[i] = own[i];
  for (std::size_t i = 0; i < kHeaderGetters; ++i) all[N + i] = shared[i];
  return all;
}

}  // namespace quvex::py
