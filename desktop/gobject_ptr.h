#pragma once
// Ownership of one GObject reference.

#include <glib-object.h>

#include <memory>

namespace tavolin::desktop {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace tavolin::desktop
