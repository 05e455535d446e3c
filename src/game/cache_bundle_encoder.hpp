#pragma once
// The cache bundle of loaded caches, each file encoded on a task pool from the moment its bytes are
// known, while the caller goes on loading and checking the rest: at the size limits one file takes
// seconds to compress, and the files do not wait for one another.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collection/bytes.hpp"
#include "game/caches.hpp"
#include "platform/async_runtime.hpp"

namespace quorvel::game {

class CacheBundleEncoder {
 public:
  explicit CacheBundleEncoder(platform::TaskPool& pool) : pool_(pool) {}
  // A file still waiting for a pool thread is dropped; one being encoded finishes on its own copy.
  ~CacheBundleEncoder();
  CacheBundleEncoder(const CacheBundleEncoder&) = delete;
  CacheBundleEncoder& operator=(const CacheBundleEncoder&) = delete;

  // Starts encoding a copy of the bytes; a later start of the same kind takes the place of an
  // earlier one.
  void start(const std::string& kind, collection::ByteView bytes);

  // cache_bundle(caches), byte for byte. A file started with the same kind and the same bytes is
  // taken from its task; any other is encoded now. The calling thread encodes every started file
  // that no pool thread has taken up yet, so the bundle never waits for a free thread of the pool.
  std::string bundle(const std::vector<GameCacheFile>& caches);

 private:
  struct Task;
  platform::TaskPool& pool_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
};

}  // namespace quorvel::game
