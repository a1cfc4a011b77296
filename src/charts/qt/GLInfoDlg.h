#pragma once
// COGLInfoDlg: which OpenGL implementation draws the instruments: vendor, renderer, version and
// acceleration class of the GL library with its extensions, version and extensions of the GLU
// library, and a "Details..." button with the bits of the colour, depth and stencil buffers.
// The captions are English except the title.

#include <QDialog>

#include <string>

#include "charts/qt/GLEnabledView.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class COGLInfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit COGLInfoDlg(QWidget* parent = nullptr);

    // Fills the texts from the information record (extensions one a line).
    void Fill(const SGLInformation& info);
    void OnDetails();

    std::string m_strDetails;
    QLabel* m_pVendor;
    QLabel* m_pRenderer;
    QLabel* m_pVersion;
    QLabel* m_pAcceleration;
    QLabel* m_pGluVersion;
    QPlainTextEdit* m_pGLExtensions;
    QPlainTextEdit* m_pGluExtensions;
    QPushButton* m_pDetails;
};
