// A web view event or completion handler made from a function: the SDK's handler
// interfaces are COM objects with one Invoke each.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace ruvo::win32 {

template <typename Iface, typename... Args>
class Handler final : public Iface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Iface))) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  ~Handler() = default;
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// A new handler with one reference, which the caller hands over (to add_... or a create call)
// and then releases.
template <typename Iface, typename... Args, typename Fn>
Iface* make_handler(Fn&& fn) {
  return new Handler<Iface, Args...>(std::function<HRESULT(Args...)>(std::forward<Fn>(fn)));
}

// Owns one COM reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset(T* p = nullptr) {
    if (p_ != nullptr) p_->Release();
    p_ = p;
  }
  // Takes a new reference to `p`.
  void share(T* p) {
    if (p != nullptr) p->AddRef();
    reset(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  // The same object as a newer interface, when it has one.
  template <typename U>
  U* as() const {
    U* out = nullptr;
    if (p_ != nullptr && FAILED(p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(&out)))) out = nullptr;
    return out;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace ruvo::win32
