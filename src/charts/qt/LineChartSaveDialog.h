#pragma once
// The line chart's save dialog for its workbook and KMZ exports: a QFileDialog that asks before
// overwriting, started in the export folder with the proposed name.

void InstallLineChartSaveDialog();
