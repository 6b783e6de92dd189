#include "resources/progress_dialog.h"

#include <mutex>
#include <set>

#include "ztp_platform_windows.h"

namespace {

ztp_platform::DialogTemplate ProgressTemplate() {
  ztp_platform::DialogTemplate t;
  t.languageId = 2052;
  t.exStyle = WS_EX_TOPMOST;
  t.style = 0x80800840;  // popup, border, centred, font set; not visible
  t.cx = 188;
  t.cy = 27;
  t.typeface = u"Microsoft YaHei UI";
  t.pointSize = 11;
  t.weight = 400;
  t.italic = 0;
  t.charset = 134;
  t.controls = {
      {kProgressStatusControl, u"static", u"正在准备打印文档", 12, 7, 124, 12, 0x50020F00, 0},
      {kProgressHideButton, u"button", u"后台准备", 136, 7, 41, 12, 0x50000F00, 0},
  };
  return t;
}

}  // namespace

void RegisterProgressDialogTemplate(HINSTANCE module) {
  // Function statics, not heap pointers: the module may be unloaded.
  static std::mutex mutex;
  static std::set<HINSTANCE> registered;
  std::lock_guard<std::mutex> lock(mutex);
  if (!registered.insert(module).second) return;
  ztp_platform::RegisterDialogTemplate(module, kProgressDialogId, ProgressTemplate());
}
