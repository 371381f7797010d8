-- Column layout of the list windows' grids: one row per column of a grid. The rows of each
-- window are installed with that window.
CREATE TABLE IF NOT EXISTS tbl_SysGridFields (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    FormName TEXT NOT NULL COLLATE NOCASE,
    "Index" INTEGER NOT NULL,
    RstID INTEGER NOT NULL,
    Name TEXT NOT NULL COLLATE NOCASE,
    sFmtString TEXT NOT NULL COLLATE NOCASE,
    sFmtString_default TEXT NOT NULL COLLATE NOCASE,
    eAlignH INTEGER NOT NULL,
    eAlignV INTEGER NOT NULL,
    Position INTEGER NOT NULL,
    Width INTEGER NOT NULL,
    eTextFlags INTEGER NOT NULL,
    HeaderBlank INTEGER NOT NULL,
    hideaway INTEGER NOT NULL,
    Icon INTEGER NOT NULL,
    Numeric INTEGER NOT NULL,
    GreenRed INTEGER NOT NULL,
    Bold INTEGER NOT NULL,
    bCheckVisible INTEGER NOT NULL,
    BackColor TEXT NOT NULL COLLATE NOCASE,
    ForeColor TEXT NOT NULL COLLATE NOCASE,
    Visible INTEGER NOT NULL,
    Deleted INTEGER NOT NULL
);
GO
CREATE INDEX IF NOT EXISTS IX_tbl_SysGridFields_Form ON tbl_SysGridFields (FormName, "Index", Position);
GO
