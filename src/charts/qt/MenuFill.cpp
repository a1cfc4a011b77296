/*
 * Walks the item tree recursively, adding entries in list order.
 */
#include "charts/qt/MenuFill.h"

#include <QAction>
#include <QMenu>
#include <QString>

void FillMenu(QMenu& menu, const std::vector<SMenuItem>& items) {
    for (const SMenuItem& item : items) {
        // An item with the separator id but with children becomes a sub-menu.
        if (item.id == LCM_SEPARATOR && item.submenu.empty()) {
            menu.addSeparator();
            continue;
        }
        if (!item.submenu.empty()) {
            FillMenu(*menu.addMenu(QString::fromStdString(item.text)), item.submenu);
            continue;
        }
        QAction* a = menu.addAction(QString::fromStdString(item.text));
        a->setData(item.id);
        // Checkable only while checked, so unchecked items show no empty box.
        a->setCheckable(item.checked);
        a->setChecked(item.checked);
        a->setEnabled(item.enabled);
    }
}
