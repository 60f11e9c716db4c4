#pragma once
// A registry for tests: forwards to the native store, writes every call into
// a log, and fails the calls it is told to.

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/registry.h"

namespace quorvin::test {

class RecordingRegistry {
 public:
  // Entries: "new", "open PATH = RC", "create PATH = RC", "set NAME = RC",
  // "size NAME = RC" (a query without a buffer), "query NAME = RC", "close",
  // "release" (the access object destroyed). Others (a view) may add theirs.
  std::vector<std::string> log;
  std::string failSetOf;   // the value name whose writes fail with 5
  int failCreateAt = 0;    // the createKey call, counted from 1, that fails with 5
  bool failOpens = false;  // every openKey fails with 5

  RecordingRegistry() {
    platform::setRegistryFactory([this] {
      log.push_back("new");
      return std::make_unique<Registry>(*this, platform::openNativeRegistry());
    });
  }
  ~RecordingRegistry() { platform::setRegistryFactory({}); }
  RecordingRegistry(const RecordingRegistry&) = delete;
  RecordingRegistry& operator=(const RecordingRegistry&) = delete;

 private:
  class Key : public platform::RegistryKey {
   public:
    Key(RecordingRegistry& owner, std::unique_ptr<platform::RegistryKey> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    int setValue(const std::string& name, uint32_t type, const void* data, size_t size) override {
      int rc = name == owner_.failSetOf ? platform::err::kAccessDenied
                                        : inner_->setValue(name, type, data, size);
      owner_.log.push_back("set " + name + " = " + std::to_string(rc));
      return rc;
    }
    int queryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) override {
      int rc = inner_->queryValue(name, type, data, size);
      owner_.log.push_back((data ? "query " : "size ") + name + " = " + std::to_string(rc));
      return rc;
    }
    int close() override {
      owner_.log.push_back("close");
      return inner_->close();
    }

   private:
    RecordingRegistry& owner_;
    std::unique_ptr<platform::RegistryKey> inner_;
  };

  class Registry : public platform::Registry {
   public:
    Registry(RecordingRegistry& owner, std::unique_ptr<platform::Registry> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    ~Registry() override { owner_.log.push_back("release"); }
    int openKey(const std::string& path, std::unique_ptr<platform::RegistryKey>* out) override {
      std::unique_ptr<platform::RegistryKey> key;
      int rc = owner_.failOpens ? platform::err::kAccessDenied : inner_->openKey(path, &key);
      owner_.log.push_back("open " + path + " = " + std::to_string(rc));
      if (key) *out = std::make_unique<Key>(owner_, std::move(key));
      return rc;
    }
    int createKey(const std::string& path, std::unique_ptr<platform::RegistryKey>* out) override {
      std::unique_ptr<platform::RegistryKey> key;
      int rc = ++owner_.creates_ == owner_.failCreateAt ? platform::err::kAccessDenied
                                                        : inner_->createKey(path, &key);
      owner_.log.push_back("create " + path + " = " + std::to_string(rc));
      if (key) *out = std::make_unique<Key>(owner_, std::move(key));
      return rc;
    }
    std::string failureText() const override { return inner_->failureText(); }
    std::string noticeText() const override { return inner_->noticeText(); }

   private:
    RecordingRegistry& owner_;
    std::unique_ptr<platform::Registry> inner_;
  };

  int creates_ = 0;
};

}  // namespace quorvin::test
