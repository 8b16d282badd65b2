#pragma once

class QCoreApplication;
class QTranslator;

namespace faceTool {

// Qt's own texts (OK and Cancel, "Show Details...", the file dialogs) in Chinese like the rest
// of the window, whatever the system's locale. The translator installed in `app` (owned by it),
// or null when Qt's translations are not installed.
QTranslator* installQtTranslations(QCoreApplication& app);

} // namespace faceTool
