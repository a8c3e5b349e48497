// A JSON resource file (the source) read as units in batches, each unit carrying the texts found
// at the same structural path in target files, one per locale. Targets are read once, into
// indexes, when the reader opens; the source is streamed. A failure after some units ends the
// batch with them and is kept for the next call; the reader releases its input by itself at the
// end of the source and on a failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/resource_file.hpp"
#include "json/target_index.hpp"
#include "json/unit_ids.hpp"
#include "model/records.hpp"
#include "placeholder/placeholder.hpp"

namespace quvex::json {

inline constexpr std::size_t kJsonBatchReserve = 256;

struct JsonTargetSpec {
  std::string locale;
  std::string path;
  std::optional<std::string> root;  // only members below this top-level member, with it removed
};

struct JsonReaderOptions {
  std::optional<std::string> source_root;
  std::vector<JsonTargetSpec> targets;
  std::optional<std::string> selected_target;
  TargetIndexLimits index_limits{};  // tests narrow them to force the disk form
  JsonUnitIdLimits unit_id_limits{};  // and these to force the id log's file
};

// The structural path text and the id (the names joined with ".") of members' paths after
// dropping their first `skip` names; the texts of the parents are kept while they stay the same.
class MemberPathTexts {
 public:
  explicit MemberPathTexts(std::size_t skip) : skip_(skip) {}
  // Sets `key` (and `id` when given) for `m`; answers whether the path is plain: not empty, and
  // none of its names holds a ".".
  bool build(const JsonMember& m, std::string& key, std::string* id);

 private:
  std::size_t skip_;
  std::uint64_t version_ = 0;  // of the parents the prefixes were made for; 0 for none
  std::string key_prefix_;     // "[" and each parent as a JSON string followed by ","
  std::string id_prefix_;      // each parent followed by "."
  bool prefix_plain_ = true;
};

class JsonUnitReader {
 public:
  // Reads every target into its index (in order), then opens the source.
  static JsonResult<JsonUnitReader> open(const std::string& path, JsonReaderOptions options);

  JsonUnitReader(JsonUnitReader&&) noexcept = default;
  JsonUnitReader& operator=(JsonUnitReader&&) noexcept = default;

  // Up to `batch_size` units, fewer once the batch's estimate reaches the memory budget, each
  // passed through placeholder projection when `placeholders` is given. A failure (a projection
  // failure too) releases the reader and becomes the stored error; the units before it are
  // returned.
  std::vector<UnitEntry> read_batch(std::size_t batch_size,
                                    const placeholder::PlaceholderOptions* placeholders = nullptr);
  // As above, into `batch`, whose records (an earlier batch's, already handed on) are written
  // over: the texts a unit sets keep their buffers, so a unit allocates little once its record
  // has served before. Every field a unit does not set is as in a fresh record.
  void read_batch_into(std::vector<UnitEntry>& batch, std::size_t batch_size,
                       const placeholder::PlaceholderOptions* placeholders = nullptr);
  // What a batch kept for the next one may hold: its first records, their long texts given back,
  // up to a small budget of bytes.
  static void trim_kept_batch(std::vector<UnitEntry>& batch);

  std::optional<JsonError> take_stored_error();
  bool has_stored_error() const { return stored_.has_value(); }
  void close();
  bool closed() const { return !source_.has_value(); }

  // For tests: whether the target at `i` holds its index on disk; the reader's unit ids.
  bool target_on_disk(std::size_t i) const { return targets_[i].index.on_disk(); }
  const JsonUnitIds& unit_ids() const { return ids_; }

 private:
  struct Target {
    std::string locale;
    JsonTargetIndex index;
  };

  JsonUnitReader() = default;
  JsonResult<bool> next_unit(UnitEntry& out);

  std::optional<JsonResourceFile> source_;
  std::vector<Target> targets_;
  std::optional<std::string> source_root_;
  std::optional<std::string> selected_target_;
  JsonUnitIdLimits id_limits_;
  JsonUnitIds ids_;
  std::optional<JsonError> stored_;
  JsonMember member_;
  MemberPathTexts path_texts_{0};
  MemberPathTexts root_path_texts_{1};
  std::string key_;
};

// Whether the member lies under the top-level member `root` (or is it).
bool member_under_root(const JsonMember& m, std::string_view root);

}  // namespace quvex::json
