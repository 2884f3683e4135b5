#pragma once
// Small COM helpers: an owning interface pointer and callback objects made from lambdas.

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kz::host::win {

// Holds one reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U> other)
      : ptr_(other.detach()) {}  // NOLINT: implicit like a pointer
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() {
    if (ptr_ != nullptr) ptr_->Release();
  }

  // Takes over a reference the caller already owns.
  static ComPtr adopt(T* ptr) {
    ComPtr result;
    result.ptr_ = ptr;
    return result;
  }
  // Takes a new reference to an interface handed in by a caller.
  static ComPtr retain(T* ptr) {
    if (ptr != nullptr) ptr->AddRef();
    ComPtr result;
    result.ptr_ = ptr;
    return result;
  }

  T* get() const { return ptr_; }
  // Hands the reference to the caller (a COM out-parameter).
  T* detach() { return std::exchange(ptr_, nullptr); }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out-parameters; drops what was held.
  T** put() {
    *this = ComPtr();
    return &ptr_;
  }

  // QueryInterface for another interface by its IID; empty when not supported.
  template <typename U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> result;
    if (ptr_ != nullptr) ptr_->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
    return result;
  }

 private:
  T* ptr_ = nullptr;
};

// Reference counting and QueryInterface for an object implementing one interface I with the
// given IID.
template <typename I, const IID& Iid>
class ComObject : public I {
 public:
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) std::unique_ptr<ComObject>{this};
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A callback interface (one Invoke method) answered by a function.
template <typename I, const IID& Iid, typename Invoke>
class Callback;

template <typename I, const IID& Iid, typename... Args>
class Callback<I, Iid, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public ComObject<I, Iid> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

// Creates a COM object of type T (derived from ComObject); the ComPtr owns its first reference.
template <typename T, typename... Args>
ComPtr<T> make_com(Args&&... args) {
  return ComPtr<T>::adopt(std::make_unique<T>(std::forward<Args>(args)...).release());
}

template <typename I, const IID& Iid, typename Fn>
ComPtr<I> make_callback(Fn fn) {
  using Impl = Callback<I, Iid, decltype(&I::Invoke)>;
  return ComPtr<I>::adopt(std::make_unique<Impl>(std::move(fn)).release());
}

}  // namespace kz::host::win
