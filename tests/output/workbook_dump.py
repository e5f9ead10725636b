#!/usr/bin/env python3
"""Reads a workbook with openpyxl, an independent reader, and prints what it holds as JSON:
every cell's value, number format and type (s text, n number, f formula), the column widths, row heights and page margins."""
import datetime
import json
import sys

import openpyxl


def plain(value):
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return {"type": type(value).__name__, "iso": value.isoformat()}
    return value


book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
cells = {}
for row in sheet.iter_rows():
    for cell in row:
        if cell.value is not None:
            cells[cell.coordinate] = [plain(cell.value), cell.number_format, cell.data_type]
margins = sheet.page_margins
json.dump({
    "cells": cells,
    "widths": {k: v.width for k, v in sorted(sheet.column_dimensions.items())},
    "heights": {str(k): v.height for k, v in sorted(sheet.row_dimensions.items())},
    "margins": [margins.left, margins.right, margins.top, margins.bottom],
    "orientation": sheet.page_setup.orientation,
}, sys.stdout, ensure_ascii=False, sort_keys=True)
