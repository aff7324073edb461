/*
    Accounting-side objects for a test SQL Server database of zldrserver.

    At a real site the accounting system owns the tables GOODS, BARCODES, DOC_HEADER,
    DOC_LINE, PERSONAL and MERCHA and the functions get_goods_life, GET_GOODS_INV,
    GET_GOODS_LEFTOVER, get_can_return and get_caption_price_for_warehouse. This script
    creates simple versions of them in a fresh database, so that the server's schema
    worker finds what it expects and adds its own tables and columns as it does there.

    The tables carry only the columns the server relies on and no schema group adds;
    the schema worker adds the rest. Every part may be run again: tables are created
    only when missing, functions with CREATE OR ALTER.

    The three table functions read the server's own tables and columns, which SQL Server
    resolves when an inline function is created. On a fresh database they are therefore
    skipped with a message: start zldrserver once, let its schema worker finish, and run
    this script again. The scalar functions are resolved when called and are created at
    once.

    The embedded SQLite versions (src/db/sqlite_functions.cpp) compute the same results;
    keep the two in step.

    Run with FreeTDS's tsql (Debian package freetds-bin):
        tsql -H <host> -p <port> -U <user> -P <password> -D <database> -J utf-8 < accounting_setup.sql
    or with Microsoft's sqlcmd:
        sqlcmd -S <server> -d <database> -U <user> -P <password> -I -f 65001 -i accounting_setup.sql
*/

-- What ODBC and sqlcmd -I set by themselves; tsql does not.
SET QUOTED_IDENTIFIER ON;
SET ANSI_NULLS ON;
SET NOCOUNT ON;
GO

/* ---- Tables ------------------------------------------------------------------------ */

-- Staff. CODE is what a staff member types at log-in.
IF OBJECT_ID(N'dbo.PERSONAL', N'U') IS NULL
CREATE TABLE dbo.PERSONAL (
    IDN varchar(36) NOT NULL,
    CODE varchar(50) NULL,
    NAME varchar(100) NULL,
    CONSTRAINT PK_PERSONAL PRIMARY KEY CLUSTERED (IDN ASC)
);
GO

-- Merchandisers: joined to the staff at log-in, never linked to a warehouse.
IF OBJECT_ID(N'dbo.MERCHA', N'U') IS NULL
CREATE TABLE dbo.MERCHA (
    IDN varchar(36) NOT NULL,
    CODE varchar(50) NULL,
    NAME varchar(100) NULL,
    CONSTRAINT PK_MERCHA PRIMARY KEY CLUSTERED (IDN ASC)
);
GO

IF OBJECT_ID(N'dbo.GOODS', N'U') IS NULL
CREATE TABLE dbo.GOODS (
    IDN varchar(36) NOT NULL,
    NAME varchar(150) NULL,
    PRICE decimal(17, 2) NULL,
    PROJECT varchar(50) NULL,
    VENDOR varchar(100) NULL,
    ARTICUL varchar(50) NULL,
    CONSTRAINT PK_GOODS PRIMARY KEY CLUSTERED ([IDN] ASC) ON [PRIMARY]
);
GO

-- BARCODE carries the key that BARCODES_UNIT (made by the server) refers to.
IF OBJECT_ID(N'dbo.BARCODES', N'U') IS NULL
CREATE TABLE dbo.BARCODES (
    IDN varchar(36) NOT NULL,
    BARCODE varchar(36) NOT NULL,
    UNIT varchar(50) NULL,
    RATE decimal(15, 3) NULL DEFAULT 1,
    CONSTRAINT PK_BARCODES PRIMARY KEY CLUSTERED ([BARCODE] ASC),
    CONSTRAINT FK_BARCODES_IDN FOREIGN KEY ([IDN]) REFERENCES [dbo].[GOODS](IDN)
);
GO

IF OBJECT_ID(N'dbo.DOC_HEADER', N'U') IS NULL
CREATE TABLE dbo.DOC_HEADER (
    [TYPE] varchar(100) NOT NULL,
    [DATE] datetime NOT NULL,
    [NUMBER] varchar(20) NOT NULL,
    [STATUS] varchar(50) NULL,
    USERIDN varchar(36) NULL,
    DOCBARCODE varchar(128) NULL,
    PROJECT varchar(50) NULL,
    NAME varchar(100) NULL,
    CONSTRAINT PK_DOC_HEADER PRIMARY KEY ([TYPE] ASC, [DATE] ASC, [NUMBER] ASC) ON [PRIMARY]
);
GO

-- The quantities and prices of a line belong to the accounting layout; the terminal
-- columns come from the schema worker.
IF OBJECT_ID(N'dbo.DOC_LINE', N'U') IS NULL
CREATE TABLE dbo.DOC_LINE (
    [TYPE] varchar(100) NOT NULL,
    [DATE] datetime NOT NULL,
    [NUMBER] varchar(20) NOT NULL,
    LINENUM int NOT NULL,
    IDN varchar(36) NOT NULL,
    BARCODE varchar(256) NULL,
    COUNT_PLAN decimal(15, 3) NULL,
    COUNT_FACT decimal(15, 3) NULL,
    PRICE_RETAIL decimal(17, 2) NULL,
    PRICE_SUPPLIER decimal(17, 2) NULL,
    PRINTPRICE int NULL DEFAULT 0,
    CONSTRAINT PK_DOC_LINE PRIMARY KEY ([TYPE] ASC, [DATE] ASC, [NUMBER] ASC, [LINENUM] ASC) ON [PRIMARY],
    CONSTRAINT FK_DOC_LINE_IDN FOREIGN KEY ([IDN]) REFERENCES [dbo].[GOODS](IDN)
);
GO

/* ---- Scalar functions -------------------------------------------------------------- */

-- 1 when the goods may go back to a supplier from the warehouse: the goods are listed
-- for it in GOODS_ENT_RETURN, or some supplier takes everything back from it
-- (ENT_WAREHOUSE_RETURN); else 0; NULL without goods or warehouse.
CREATE OR ALTER FUNCTION dbo.get_can_return(@goods varchar(36), @warehouse varchar(36))
RETURNS int
AS
BEGIN
    IF @goods IS NULL OR @warehouse IS NULL
        RETURN NULL;
    IF EXISTS (SELECT 1 FROM dbo.GOODS_ENT_RETURN WHERE IDN_GOODS = @goods AND IDN_WAREHOUSE = @warehouse)
       OR EXISTS (SELECT 1 FROM dbo.ENT_WAREHOUSE_RETURN WHERE IDN_WAREHOUSE = @warehouse)
        RETURN 1;
    RETURN 0;
END;
GO

-- The price caption: "Цена", followed by the warehouse name in brackets when the
-- warehouse is known.
CREATE OR ALTER FUNCTION dbo.get_caption_price_for_warehouse(@warehouse varchar(36))
RETURNS nvarchar(100)
AS
BEGIN
    RETURN N'Цена' + ISNULL(N' (' + (SELECT TOP (1) NM FROM dbo.WAREHOUSE WHERE IDN = @warehouse) + N')', N'');
END;
GO

/* ---- Table functions --------------------------------------------------------------- */

/*
    GET_GOODS_INV(warehouse, goods group): goods for a stock count.
    One row per goods item and barcode (goods without a barcode give one row), ordered by
    goods key and barcode; linenum counts the rows, p is 1 on a goods item's first row and
    0 on its further barcodes. With a warehouse only goods that have a GOODS_WAREHOUSE row
    there are listed, with that row's price, stock and promotion; without one every goods
    item is listed with its own price and stock.
*/
BEGIN TRY
    EXEC sp_executesql N'
CREATE OR ALTER FUNCTION dbo.GET_GOODS_INV(@warehouse varchar(36), @goods_group varchar(36))
RETURNS TABLE
AS
RETURN
SELECT
    ROW_NUMBER() OVER (ORDER BY g.IDN, b.BARCODE) AS linenum,
    CASE WHEN ROW_NUMBER() OVER (PARTITION BY g.IDN ORDER BY b.BARCODE) = 1 THEN 1 ELSE 0 END AS p,
    g.IDN AS idn, g.NAME AS name, g.IDN_USER AS idn_user, g.LAST_DATE AS last_date, g.DT AS dt,
    CASE WHEN @warehouse IS NULL THEN ISNULL(g.PRICE, 0) ELSE ISNULL(w.PRICE, 0) END AS price,
    g.PROJECT AS project, g.ARTICUL AS articul, g.IDN_GOODS_GROUP AS idn_goods_group,
    g.marga AS marga, g.TNDS AS tnds, g.VNDS AS vnds, ISNULL(g.TTYPE, 0) AS ttype,
    g.SN AS sn, g.SNAME AS sname, ISNULL(g.TNGWGHT, 2) AS tngwght, ISNULL(g.PRODUCT, 0) AS product,
    gg.NAME AS name_goods_group, gg.ARTICUL AS articul_goods_group, gg.IDN_PARENT AS parent_goods_group,
    ISNULL(g.RISK, 0) AS risk, w.IDN_WAREHOUSE AS idn_warehouse,
    CASE WHEN @warehouse IS NULL THEN ISNULL(g.BALANCE, 0) ELSE ISNULL(w.BALANCE, 0) END AS balance,
    ISNULL(w.LBLKIND, 0) AS lblkind, w.DISCNT_NM AS discnt_nm, w.DISCNT_PRCNT AS discnt_prcnt,
    w.DISCNT_PRICE AS discnt_price, w.DISCNT_DATE_B AS discnt_date_b, w.DISCNT_DATE_E AS discnt_date_e,
    w.OPT_PRICE AS opt_price, w.OPT_COUNT AS opt_count, w.NUM_BTN AS num_btn,
    w.last_idn_ent AS last_idn_ent, w.last_doc_num AS last_doc_num, w.last_dt AS last_dt,
    w.last_count AS last_count, w.inway_count_1 AS inway_count_1, w.inway_count_2 AS inway_count_2,
    g.COUNTRY AS country, b.BARCODE AS barcode, b.UNIT AS unit, b.RATE AS rate, b.OPT_UNIT AS opt_unit
FROM dbo.GOODS g
LEFT JOIN dbo.GOODS_WAREHOUSE w ON w.IDN_WAREHOUSE = @warehouse AND w.IDN_GOODS = g.IDN
LEFT JOIN dbo.GOODS_GROUP gg ON gg.IDN = g.IDN_GOODS_GROUP
LEFT JOIN dbo.BARCODES b ON b.IDN = g.IDN
WHERE (@warehouse IS NULL OR w.IDN IS NOT NULL)
  AND (@goods_group IS NULL OR g.IDN_GOODS_GROUP = @goods_group)
ORDER BY g.IDN, b.BARCODE
OFFSET 0 ROWS;
';
    PRINT N'GET_GOODS_INV created.';
END TRY
BEGIN CATCH
    PRINT N'GET_GOODS_INV not created yet: ' + ERROR_MESSAGE();
    PRINT N'Start zldrserver once so that it creates its tables, then run this script again.';
END CATCH;
GO

/*
    GET_GOODS_LEFTOVER(warehouse, goods group, counterparty): goods left over.
    The rows of GET_GOODS_INV that are in stock (above 0) in the warehouse, or over all
    warehouses without one; with a counterparty only goods whose last delivery (in that
    warehouse, or in any) came from it.
*/
BEGIN TRY
    EXEC sp_executesql N'
CREATE OR ALTER FUNCTION dbo.GET_GOODS_LEFTOVER(@warehouse varchar(36), @goods_group varchar(36), @counterparty varchar(36))
RETURNS TABLE
AS
RETURN
SELECT
    ROW_NUMBER() OVER (ORDER BY g.IDN, b.BARCODE) AS linenum,
    CASE WHEN ROW_NUMBER() OVER (PARTITION BY g.IDN ORDER BY b.BARCODE) = 1 THEN 1 ELSE 0 END AS p,
    g.IDN AS idn, g.NAME AS name, g.IDN_USER AS idn_user, g.LAST_DATE AS last_date, g.DT AS dt,
    CASE WHEN @warehouse IS NULL THEN ISNULL(g.PRICE, 0) ELSE ISNULL(w.PRICE, 0) END AS price,
    g.PROJECT AS project, g.ARTICUL AS articul, g.IDN_GOODS_GROUP AS idn_goods_group,
    g.marga AS marga, g.TNDS AS tnds, g.VNDS AS vnds, ISNULL(g.TTYPE, 0) AS ttype,
    g.SN AS sn, g.SNAME AS sname, ISNULL(g.TNGWGHT, 2) AS tngwght, ISNULL(g.PRODUCT, 0) AS product,
    gg.NAME AS name_goods_group, gg.ARTICUL AS articul_goods_group, gg.IDN_PARENT AS parent_goods_group,
    ISNULL(g.RISK, 0) AS risk, w.IDN_WAREHOUSE AS idn_warehouse,
    CASE WHEN @warehouse IS NULL THEN ISNULL(g.BALANCE, 0) ELSE ISNULL(w.BALANCE, 0) END AS balance,
    ISNULL(w.LBLKIND, 0) AS lblkind, w.DISCNT_NM AS discnt_nm, w.DISCNT_PRCNT AS discnt_prcnt,
    w.DISCNT_PRICE AS discnt_price, w.DISCNT_DATE_B AS discnt_date_b, w.DISCNT_DATE_E AS discnt_date_e,
    w.OPT_PRICE AS opt_price, w.OPT_COUNT AS opt_count, w.NUM_BTN AS num_btn,
    w.last_idn_ent AS last_idn_ent, w.last_doc_num AS last_doc_num, w.last_dt AS last_dt,
    w.last_count AS last_count, w.inway_count_1 AS inway_count_1, w.inway_count_2 AS inway_count_2,
    g.COUNTRY AS country, b.BARCODE AS barcode, b.UNIT AS unit, b.RATE AS rate, b.OPT_UNIT AS opt_unit
FROM dbo.GOODS g
LEFT JOIN dbo.GOODS_WAREHOUSE w ON w.IDN_WAREHOUSE = @warehouse AND w.IDN_GOODS = g.IDN
LEFT JOIN dbo.GOODS_GROUP gg ON gg.IDN = g.IDN_GOODS_GROUP
LEFT JOIN dbo.BARCODES b ON b.IDN = g.IDN
WHERE (@warehouse IS NULL OR w.IDN IS NOT NULL)
  AND (@goods_group IS NULL OR g.IDN_GOODS_GROUP = @goods_group)
  AND (CASE WHEN @warehouse IS NULL THEN g.BALANCE ELSE w.BALANCE END) > 0
  AND (@counterparty IS NULL OR EXISTS (SELECT 1 FROM dbo.GOODS_WAREHOUSE d
                                        WHERE d.IDN_GOODS = g.IDN
                                          AND (@warehouse IS NULL OR d.IDN_WAREHOUSE = @warehouse)
                                          AND d.last_idn_ent = @counterparty))
ORDER BY g.IDN, b.BARCODE
OFFSET 0 ROWS;
';
    PRINT N'GET_GOODS_LEFTOVER created.';
END TRY
BEGIN CATCH
    PRINT N'GET_GOODS_LEFTOVER not created yet: ' + ERROR_MESSAGE();
    PRINT N'Start zldrserver once so that it creates its tables, then run this script again.';
END CATCH;
GO

/*
    get_goods_life(warehouse, goods group, list kind, days, with count): shelf-life list.
    The goods of the warehouse whose GOODS_SHELF_LIFE last date falls between today and
    today + days (list kind other than 2; no days: today only), or has already passed
    (list kind 2). With the fifth argument 1 a count row comes first (p = 1, row# = number
    of goods). Then one row per goods item and barcode, ordered by goods key and barcode,
    p = 0 and row# the goods item's number in the list. Markdown stage 1 is the goods'
    GOODS_LIFE rule with the most days (its own rules, else those of its goods group),
    stage 2 the next one; each stage runs from last date - CNT_DD days up to the next
    stage, or up to the last date. prz: 3 expired, 2 or 1 the stage running today, 0 none
    yet. The columns ending in "_" carry the dates as dd.mm.yyyy text.
*/
BEGIN TRY
    EXEC sp_executesql N'
CREATE OR ALTER FUNCTION dbo.get_goods_life(@warehouse varchar(36), @goods_group varchar(36),
    @list_kind varchar(20), @days int, @with_count int)
RETURNS TABLE
AS
RETURN
WITH life AS (
    SELECT s.IDN_GOODS AS idn_goods, CAST(s.LAST_DATE AS date) AS last_date
    FROM dbo.GOODS_SHELF_LIFE s
    JOIN dbo.GOODS g ON g.IDN = s.IDN_GOODS
    WHERE s.IDN_WAREHOUSE = @warehouse
      AND (@goods_group IS NULL OR g.IDN_GOODS_GROUP = @goods_group)
      AND s.LAST_DATE IS NOT NULL
      AND ((@list_kind = ''2'' AND CAST(s.LAST_DATE AS date) < CAST(GETDATE() AS date))
        OR ((@list_kind IS NULL OR @list_kind <> ''2'')
            AND CAST(s.LAST_DATE AS date) >= CAST(GETDATE() AS date)
            AND CAST(s.LAST_DATE AS date) <= DATEADD(day, ISNULL(@days, 0), CAST(GETDATE() AS date))))
),
rules AS (
    SELECT l.idn_goods, r.CNT_DD AS cnt_dd, r.DISCNT_PRCNT AS discnt_prcnt,
           ROW_NUMBER() OVER (PARTITION BY l.idn_goods ORDER BY r.CNT_DD DESC, r.DISCNT_PRCNT) AS n
    FROM life l
    JOIN dbo.GOODS g ON g.IDN = l.idn_goods
    JOIN dbo.GOODS_LIFE r ON r.IDN_GOODS = l.idn_goods
        OR (r.IDN_GOODS IS NULL AND r.IDN_GOODS_GROUP = g.IDN_GOODS_GROUP
            AND NOT EXISTS (SELECT 1 FROM dbo.GOODS_LIFE o WHERE o.IDN_GOODS = l.idn_goods))
),
items AS (
    SELECT l.idn_goods, l.last_date,
           r1.cnt_dd AS cnt_dd1, r1.discnt_prcnt AS discnt_prcnt1,
           DATEADD(day, -r1.cnt_dd, l.last_date) AS b_date1,
           CASE WHEN r1.cnt_dd IS NULL THEN NULL
                WHEN r2.cnt_dd IS NULL THEN l.last_date
                ELSE DATEADD(day, -(r2.cnt_dd + 1), l.last_date) END AS e_date1,
           r2.cnt_dd AS cnt_dd2, r2.discnt_prcnt AS discnt_prcnt2,
           DATEADD(day, -r2.cnt_dd, l.last_date) AS b_date2,
           CASE WHEN r2.cnt_dd IS NOT NULL THEN l.last_date END AS e_date2
    FROM life l
    LEFT JOIN rules r1 ON r1.idn_goods = l.idn_goods AND r1.n = 1
    LEFT JOIN rules r2 ON r2.idn_goods = l.idn_goods AND r2.n = 2
)
SELECT p, [row#], prz, ttype, barcode, period, idn_goods, cnt_dd1, discnt_prcnt1, b_date1, e_date1,
       cnt_dd2, discnt_prcnt2, b_date2, e_date2, last_date, name_goods, articul_goods, tngwght_goods,
       idn_goods_group, name_group, articul_group, name_goodsu, b_date1_, e_date1_, b_date2_, e_date2_,
       last_date_
FROM (
    SELECT 0 AS k, 1 AS p, CAST((SELECT COUNT(*) FROM life) AS bigint) AS [row#],
           CAST(NULL AS int) AS prz, CAST(NULL AS int) AS ttype, CAST(NULL AS varchar(36)) AS barcode,
           CAST(NULL AS int) AS period, CAST(NULL AS varchar(36)) AS idn_goods,
           CAST(NULL AS int) AS cnt_dd1, CAST(NULL AS decimal(17, 2)) AS discnt_prcnt1,
           CAST(NULL AS datetime) AS b_date1, CAST(NULL AS datetime) AS e_date1,
           CAST(NULL AS int) AS cnt_dd2, CAST(NULL AS decimal(17, 2)) AS discnt_prcnt2,
           CAST(NULL AS datetime) AS b_date2, CAST(NULL AS datetime) AS e_date2,
           CAST(NULL AS datetime) AS last_date, CAST(NULL AS varchar(150)) AS name_goods,
           CAST(NULL AS varchar(50)) AS articul_goods, CAST(NULL AS int) AS tngwght_goods,
           CAST(NULL AS varchar(36)) AS idn_goods_group, CAST(NULL AS varchar(150)) AS name_group,
           CAST(NULL AS varchar(40)) AS articul_group, CAST(NULL AS varchar(50)) AS name_goodsu,
           CAST(NULL AS varchar(10)) AS b_date1_, CAST(NULL AS varchar(10)) AS e_date1_,
           CAST(NULL AS varchar(10)) AS b_date2_, CAST(NULL AS varchar(10)) AS e_date2_,
           CAST(NULL AS varchar(10)) AS last_date_
    WHERE ISNULL(@with_count, 0) = 1
    UNION ALL
    SELECT 1, 0, DENSE_RANK() OVER (ORDER BY i.idn_goods),
           CASE WHEN i.last_date < CAST(GETDATE() AS date) THEN 3
                WHEN i.b_date2 IS NOT NULL AND CAST(GETDATE() AS date) >= i.b_date2 THEN 2
                WHEN i.b_date1 IS NOT NULL AND CAST(GETDATE() AS date) >= i.b_date1 THEN 1
                ELSE 0 END,
           TRY_CAST(@list_kind AS int), b.BARCODE,
           DATEDIFF(day, CAST(GETDATE() AS date), i.last_date), i.idn_goods,
           i.cnt_dd1, i.discnt_prcnt1, CAST(i.b_date1 AS datetime), CAST(i.e_date1 AS datetime),
           i.cnt_dd2, i.discnt_prcnt2, CAST(i.b_date2 AS datetime), CAST(i.e_date2 AS datetime),
           CAST(i.last_date AS datetime),
           g.NAME, g.ARTICUL, ISNULL(g.TNGWGHT, 2), g.IDN_GOODS_GROUP, gg.NAME, gg.ARTICUL, b.UNIT,
           CONVERT(varchar(10), i.b_date1, 104), CONVERT(varchar(10), i.e_date1, 104),
           CONVERT(varchar(10), i.b_date2, 104), CONVERT(varchar(10), i.e_date2, 104),
           CONVERT(varchar(10), i.last_date, 104)
    FROM items i
    JOIN dbo.GOODS g ON g.IDN = i.idn_goods
    LEFT JOIN dbo.GOODS_GROUP gg ON gg.IDN = g.IDN_GOODS_GROUP
    LEFT JOIN dbo.BARCODES b ON b.IDN = i.idn_goods
) x
ORDER BY k, idn_goods, barcode
OFFSET 0 ROWS;
';
    PRINT N'get_goods_life created.';
END TRY
BEGIN CATCH
    PRINT N'get_goods_life not created yet: ' + ERROR_MESSAGE();
    PRINT N'Start zldrserver once so that it creates its tables, then run this script again.';
END CATCH;
GO
