#include "game/cache_bundle_encoder.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "collection/wdb.hpp"

namespace quorvel::game {

struct CacheBundleEncoder::Task {
  enum class State { kWaiting, kRunning, kDone, kDropped };

  explicit Task(collection::ByteView from) : bytes(from.begin(), from.end()) {}

  // Whoever comes first, a pool thread or the bundle's own thread, encodes the file.
  bool claim() {
    const std::lock_guard lock(mutex);
    if (state != State::kWaiting) return false;
    state = State::kRunning;
    return true;
  }

  void run() noexcept {
    std::string text;
    std::exception_ptr failure;
    try {
      text = collection::encode_cache_file(bytes);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex);
    encoded = std::move(text);
    error = failure;
    state = State::kDone;
    done.notify_all();
  }

  std::string take() {
    if (claim()) run();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return state == State::kDone; });
    if (error) std::rethrow_exception(error);
    return std::move(encoded);
  }

  void drop() {
    const std::lock_guard lock(mutex);
    if (state == State::kWaiting) state = State::kDropped;
  }

  // Only read once started, so it needs no lock.
  const collection::ByteString bytes;
  std::mutex mutex;
  std::condition_variable done;
  State state = State::kWaiting;
  std::string encoded;
  std::exception_ptr error;
};

CacheBundleEncoder::~CacheBundleEncoder() {
  for (auto& [kind, task] : tasks_) task->drop();
}

void CacheBundleEncoder::start(const std::string& kind, collection::ByteView bytes) {
  auto task = std::make_shared<Task>(bytes);
  pool_.post([task] {
    if (task->claim()) task->run();
  });
  if (auto earlier = tasks_.find(kind); earlier != tasks_.end()) earlier->second->drop();
  tasks_.insert_or_assign(kind, std::move(task));
}

std::string CacheBundleEncoder::bundle(const std::vector<GameCacheFile>& caches) {
  // As in the bundle itself, a later file of a kind takes the place of an earlier one.
  std::map<std::string, const collection::ByteString*> latest;
  for (const GameCacheFile& file : caches) latest.insert_or_assign(file.kind, &file.bytes);
  // Compared while the tasks still run: a file whose bytes are not the ones started is encoded
  // afresh, so the text is always that of the caches handed in.
  for (const auto& [kind, bytes] : latest) {
    auto task = tasks_.find(kind);
    if (task == tasks_.end() || !std::ranges::equal(task->second->bytes, *bytes)) start(kind, *bytes);
  }
  std::map<std::string, std::string> encoded;
  // A task gives its text once; a later bundle encodes afresh.
  for (const auto& [kind, bytes] : latest) encoded.emplace(kind, tasks_.extract(kind).mapped()->take());
  return collection::write_cache_bundle(std::move(encoded));
}

}  // namespace quorvel::game
