#include "app/category_loader.h"

#include "app/main_form.h"
#include "catalogue/categories.h"
#include "ui/controls.h"
#include "base/file_io.h"
#include "base/text_encoding.h"

namespace app {

void LoadCategories() {
    const HWND combo = ControlWindow(组合框1);
    ui::ComboResetContent(combo);
    const std::string bytes = base::ReadWholeFile(base::RunDirectory() + catalogue::kCategoryIndexFile);
    const std::string_view indexText = base::TextFromBytes(bytes);
    const std::vector<std::string_view> names = catalogue::CategoryNames(indexText);
    // Room for every item at once, so that long lists are added without repeated growth.
    ui::ComboReserve(combo, names.size(), indexText.size());
    for (const std::string_view name : names) ui::ComboAddItem(combo, name);
    ui::ComboSetCurrentSelection(combo, -1);
}

}  // namespace app
