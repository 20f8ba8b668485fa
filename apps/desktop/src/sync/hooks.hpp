#pragma once

// The one place where the program, at start, connects the cloud work to the modules that carry
// its steps: the sync pass's stages and catalogue passes (sync_pass_stages()) and the cloud
// download's passes with its pull after a download (cloud_download_hooks()).

namespace corvale_desktop::sync {

void install_sync_hooks();

}  // namespace corvale_desktop::sync
