#pragma once

// Qt's own texts (file and folder choosers, standard buttons, context menus of text fields) in
// Japanese, as the rest of the program speaks.

class QCoreApplication;
class QTranslator;

// Loads Qt's Japanese catalogue from the Qt installation's translations folder and installs it
// on `app`; null when the catalogue is not there (Qt's texts then stay in English). The
// translator lives as long as the application.
QTranslator* install_qt_translation(QCoreApplication& app);
