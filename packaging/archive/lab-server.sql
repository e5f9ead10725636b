-- The role a lab's PCs use on a shared teskar7 archive (PostgreSQL 13 or newer).
--
-- 1. As the database's owner (an ordinary role that owns the database: no superuser, no
--    right to make roles), let the program make its tables once:
--        teskar7-cli archive stats --archive postgresql://OWNER@HOST/DATABASE
-- 2. As the server's administrator, make the lab's role:
--        sudo -u postgres createuser teskar7_lab
-- 3. Then, as the owner, run this file:
--        psql "postgresql://OWNER@HOST/DATABASE" -f lab-server.sql
-- 4. Give the role a password (as the administrator) and put it in each operator's
--    ~/.pgpass (mode 0600):
--        sudo -u postgres psql -c "ALTER ROLE teskar7_lab PASSWORD '...'"
--        HOST:5432:DATABASE:teskar7_lab:PASSWORD
--    and the URI in the settings value Archive (or --archive):
--        postgresql://teskar7_lab@HOST/DATABASE?sslmode=require
--
-- The role may import and search: it adds transfers, files, observations and sightings, and
-- brings an observation's values up to date when an operator edited them in a data file;
-- each such change is recorded, with the role and the server's time, where nobody may
-- change it. It adds to the change history of data files and reads it, but may not change or
-- delete any of it (nor may anyone while the tables' triggers stand); the server, not the
-- program, records who added a change and when. It may not delete anything, nor change the
-- tables. After an upgrade of the program, let it bring the tables up to date as in step 1
-- before the lab's PCs use it, then run this file again.

DO $$
BEGIN
    -- Made by the server's administrator, so that the owner needs no right to make roles.
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'teskar7_lab') THEN
        RAISE EXCEPTION 'the role teskar7_lab is not there: make it first with '
            '"sudo -u postgres createuser teskar7_lab"';
    END IF;
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO teskar7_lab', current_database());
END
$$;

-- The tables live in the schema teskar7, which the program makes and where only the owner
-- may create anything; the program never looks in "public", so what anybody may create there
-- (PUBLIC may, on servers older than 15) does not matter to it.
REVOKE CREATE ON SCHEMA teskar7 FROM PUBLIC;
GRANT USAGE ON SCHEMA teskar7 TO teskar7_lab;
GRANT SELECT ON teskar7.schema_info, teskar7.observation_change TO teskar7_lab;
GRANT SELECT, INSERT ON teskar7.transfer, teskar7.data_file, teskar7.observation,
    teskar7.sighting TO teskar7_lab;
GRANT UPDATE ON teskar7.data_file, teskar7.observation, teskar7.sighting TO teskar7_lab;
GRANT SELECT, INSERT ON teskar7.file_change, teskar7.file_change_row TO teskar7_lab;
-- Calibration curves, outlier rules and the verdicts given on series: added and read, never
-- changed.
GRANT SELECT, INSERT ON teskar7.curve, teskar7.outlier_rule, teskar7.verdict TO teskar7_lab;
-- The lab's details and the protocols it issued, the same way; the protocols' counters move
-- on as numbers are given.
GRANT SELECT, INSERT ON teskar7.lab_details, teskar7.protocol TO teskar7_lab;
GRANT SELECT, INSERT, UPDATE ON teskar7.protocol_counter TO teskar7_lab;
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA teskar7 TO teskar7_lab;
REVOKE DELETE, TRUNCATE ON ALL TABLES IN SCHEMA teskar7 FROM teskar7_lab;
-- Where an observation was seen follows the data file: an import forgets the places of rows
-- that deleting rows moved.
GRANT DELETE ON teskar7.sighting TO teskar7_lab;
