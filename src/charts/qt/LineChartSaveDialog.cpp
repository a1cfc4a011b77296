/*
 * Registers a function that builds a modal file dialog from the request on each call and returns
 * the first selected path, or no value when the user cancels or nothing is selected.
 */
#include "charts/qt/LineChartSaveDialog.h"

#include <QApplication>
#include <QFileDialog>

#include "charts/LineChartExport.h"

void InstallLineChartSaveDialog() {
    SetLineChartSaveDialog([](const SChartSaveRequest& r) -> std::optional<std::string> {
        QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(r.strTitle),
                           QString::fromStdString(r.strFolder));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        dialog.setNameFilter(QString::fromStdString(r.strFilter));
        // Qt appends this suffix when the typed name has none, so the path returned carries an
        // extension.
        dialog.setDefaultSuffix(QString::fromStdString(r.strSuffix));
        dialog.selectFile(QString::fromStdString(r.strProposedPath));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst().toStdString();
    });
}
