#include "platform/temp_dir.hpp"

namespace platform {

// A junction or mount point in the tree is removed as the link it is, never
// entered, so no mount is ever left behind.
TreeRemoval remove_tree_leaving_mounts(const std::filesystem::path& root) noexcept { return {remove_tree(root), {}}; }

}  // namespace platform
