-- Schema 10: the installed column widths show every header whole at the grids' header font
-- (9 points, in the sans-serif face a Debian desktop substitutes for Tahoma), with the header's
-- margins. Only a column still at its installed width is widened: a width the user chose stays.

UPDATE tbl_SysGridFields SET Width = 60 WHERE FormName = 'frm_Main' AND "Index" = 1 AND Name = 'Country' AND Width = 55;
UPDATE tbl_SysGridFields SET Width = 115 WHERE FormName = 'frm_Main' AND "Index" = 1 AND Name = 'Winner Number' AND Width = 95;
UPDATE tbl_SysGridFields SET Width = 95 WHERE FormName = 'frm_Main' AND "Index" = 1 AND Name = 'Winner Price' AND Width = 80;
UPDATE tbl_SysGridFields SET Width = 40 WHERE FormName = 'frm_Main' AND "Index" = 2 AND Name = 'Num' AND Width = 33;
UPDATE tbl_SysGridFields SET Width = 85 WHERE FormName = 'frm_Main' AND "Index" = 2 AND Name = 'Hedge P&L' AND Width = 74;
UPDATE tbl_SysGridFields SET Width = 90 WHERE FormName = 'frm_Main' AND "Index" = 2 AND Name = 'Price Range' AND Width = 80;
UPDATE tbl_SysGridFields SET Width = 65 WHERE FormName = 'frm_Main' AND "Index" = 2 AND Name = 'Wearing' AND Width = 55;
UPDATE tbl_SysGridFields SET Width = 40 WHERE FormName = 'frm_Main' AND "Index" = 3 AND Name = 'Num' AND Width = 33;
UPDATE tbl_SysGridFields SET Width = 90 WHERE FormName = 'frm_Main' AND "Index" = 3 AND Name = 'Market Type' AND Width = 57;
UPDATE tbl_SysGridFields SET Width = 105 WHERE FormName = 'frm_Strategies' AND "Index" = 1 AND Name = 'Today Net P&L' AND Width = 78;
UPDATE tbl_SysGridFields SET Width = 70 WHERE FormName = 'frm_Strategies' AND "Index" = 1 AND Name = 'Avg price' AND Width = 65;
UPDATE tbl_SysGridFields SET Width = 90 WHERE FormName = 'frm_Monitor' AND "Index" = 1 AND Name = 'Parameter3' AND Width = 80;
UPDATE tbl_SysGridFields SET Width = 60 WHERE FormName = 'frm_Monitor' AND "Index" = 1 AND Name = 'Priority' AND Width = 38;
UPDATE tbl_SysGridFields SET Width = 60 WHERE FormName = 'frm_Monitor' AND "Index" = 1 AND Name = 'ms_cpu' AND Width = 53;
UPDATE tbl_SysGridFields SET Width = 50 WHERE FormName = 'frm_Monitor' AND "Index" = 1 AND Name = 'Queue' AND Width = 45;
UPDATE tbl_SysGridFields SET Width = 70 WHERE FormName = 'frm_Monitor' AND "Index" = 1 AND Name = 'Attempts' AND Width = 55;
UPDATE tbl_SysGridFields SET Width = 130 WHERE FormName = 'frm_Monitor' AND "Index" = 4 AND Name = 'Requests last min' AND Width = 110;
UPDATE tbl_SysGridFields SET Width = 125 WHERE FormName = 'frm_Monitor' AND "Index" = 8 AND Name = 'TarvolenDB_Data' AND Width = 110;
UPDATE tbl_SysGridFields SET Width = 115 WHERE FormName = 'frm_Monitor' AND "Index" = 8 AND Name = 'TarvolenDB_Log' AND Width = 110;
UPDATE tbl_SysGridFields SET Width = 125 WHERE FormName = 'frm_Monitor' AND "Index" = 9 AND Name = 'Processes Queue' AND Width = 110;
UPDATE tbl_SysGridFields SET Width = 110 WHERE FormName = 'frm_Trades' AND "Index" = 1 AND Name = 'Race DateTime' AND Width = 105;
UPDATE tbl_SysGridFields SET Width = 90 WHERE FormName = 'frm_Trades' AND "Index" = 1 AND Name = 'competition' AND Width = 55;
UPDATE tbl_SysGridFields SET Width = 50 WHERE FormName = 'frm_Trades' AND "Index" = 1 AND Name = 'Status' AND Width = 47;
UPDATE tbl_SysGridFields SET Width = 75 WHERE FormName = 'frm_Trades' AND "Index" = 1 AND Name = 'Back Size' AND Width = 61;
UPDATE tbl_SysGridFields SET Width = 110 WHERE FormName = 'frm_Trades' AND "Index" = 1 AND Name = 'Back Avg Price' AND Width = 66;
UPDATE tbl_SysGridFields SET Width = 100 WHERE FormName = 'frm_Trades' AND "Index" = 1 AND Name = 'Lay Avg Price' AND Width = 58;
UPDATE tbl_SysGridFields SET Width = 70 WHERE FormName = 'frm_Trades' AND "Index" = 1 AND Name = 'Min Price' AND Width = 56;
UPDATE tbl_SysGridFields SET Width = 75 WHERE FormName = 'frm_Trades' AND "Index" = 1 AND Name = 'Max Price' AND Width = 59;
UPDATE tbl_SysGridFields SET Width = 110 WHERE FormName = 'frm_Statistic' AND "Index" = 1 AND Name = 'Winning trades' AND Width = 90;
UPDATE tbl_SysGridFields SET Width = 65 WHERE FormName = 'frm_ExprWatch' AND "Index" = 1 AND Name = 'Remove' AND Width = 50;
UPDATE tbl_SysGridFields SET Width = 65 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Bet num' AND Width = 45;
UPDATE tbl_SysGridFields SET Width = 65 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'ID_Trade' AND Width = 60;
UPDATE tbl_SysGridFields SET Width = 65 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Bid Type' AND Width = 45;
UPDATE tbl_SysGridFields SET Width = 50 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Status' AND Width = 45;
UPDATE tbl_SysGridFields SET Width = 60 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Deleted' AND Width = 50;
UPDATE tbl_SysGridFields SET Width = 70 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Orig. size' AND Width = 65;
UPDATE tbl_SysGridFields SET Width = 80 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Orig. price' AND Width = 65;
UPDATE tbl_SysGridFields SET Width = 70 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Req. size' AND Width = 65;
UPDATE tbl_SysGridFields SET Width = 75 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Req. price' AND Width = 65;
UPDATE tbl_SysGridFields SET Width = 70 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Upd. size' AND Width = 65;
UPDATE tbl_SysGridFields SET Width = 80 WHERE FormName = 'frm_Bets' AND "Index" = 1 AND Name = 'Upd. price' AND Width = 65;
UPDATE tbl_SysGridFields SET Width = 120 WHERE FormName = 'frm_Bets' AND "Index" = 2 AND Name = 'Start timestamp' AND Width = 85;
UPDATE tbl_SysGridFields SET Width = 60 WHERE FormName = 'frm_Bets' AND "Index" = 2 AND Name = 'Priority' AND Width = 45;
GO
