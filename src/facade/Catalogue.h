// The object's module catalogue, with the index the resolver looks records up
// in: built on first use and dropped whenever the records change, so that it
// never points into records that are gone.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "addressing/ModulePath.h"
#include "facade/AudioModule.h"

namespace korvane {

class Catalogue {
 public:
  Catalogue() = default;
  // A copy of the index would point into the other catalogue's records.
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  Catalogue& operator=(ModuleCatalogue records) {
    index_.reset();
    records_ = std::move(records);
    return *this;
  }
  void push_back(AudioModule record) {
    index_.reset();
    records_.push_back(std::move(record));
  }
  void clear() noexcept {
    index_.reset();
    records_.clear();
  }

  // Read wherever the records are: the dump, the copy for the C interface,
  // the resolver's walk.
  operator const ModuleCatalogue&() const noexcept { return records_; }
  ModuleCatalogue::const_iterator begin() const noexcept { return records_.begin(); }
  ModuleCatalogue::const_iterator end() const noexcept { return records_.end(); }
  std::size_t size() const noexcept { return records_.size(); }

  // Calls into an object are serialised, so the index is built by one at a time.
  const addressing::ModuleIndex& Index() const {
    if (!index_) index_.emplace(records_);
    return *index_;
  }

 private:
  ModuleCatalogue records_;
  mutable std::optional<addressing::ModuleIndex> index_;
};

}  // namespace korvane
