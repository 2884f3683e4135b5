/*
 * Lets std::unique_ptr own GLib memory; wrapping a pointer takes over a reference the caller
 * already holds and adds none.
 */
#pragma once

#include <glib-object.h>

#include <memory>

namespace kz::host::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// Owns one reference of a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace kz::host::gtk
