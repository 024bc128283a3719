// Filling the category combo box from the category index beside the executable.
#pragma once

namespace app {

// Fills 组合框1 from the category index file, leaving nothing selected.
void LoadCategories();

}  // namespace app
