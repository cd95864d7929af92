#pragma once
// The pages' file inputs, answered by the open dialog of the file dialog program: a chooser
// inside the program would open and close the files of the folders it lists, the live
// database's among them.

#include <webkit2/webkit2.h>

namespace tavolin::desktop {

class Desktop;

// Takes over the file choosers of `view`: each runs in the dialog process of `desktop`'s
// services, transient for the view's window, while the window loop goes on; a cancelled or
// failed dialog cancels the input. Main thread only.
void answer_file_inputs(Desktop& desktop, WebKitWebView* view);

}  // namespace tavolin::desktop
