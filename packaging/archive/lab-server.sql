-- The role a lab's PCs use on a shared teskar7 archive (PostgreSQL 13 or newer).
--
-- 1. As the database's owner, let the program make its tables once:
--        teskar7-cli archive stats --archive postgresql://OWNER@HOST/DATABASE
-- 2. Then, as the owner, run this file:
--        psql "postgresql://OWNER@HOST/DATABASE" -f lab-server.sql
-- 3. Give the role a password and put it in each operator's ~/.pgpass (mode 0600):
--        ALTER ROLE teskar7_lab PASSWORD '...';
--        HOST:5432:DATABASE:teskar7_lab:PASSWORD
--    and the URI in the settings value Archive (or --archive):
--        postgresql://teskar7_lab@HOST/DATABASE?sslmode=require
--
-- The role may import and search: it adds transfers, files, observations and sightings, and
-- brings an observation's values up to date when an operator edited them in a data file. It
-- adds to the change history of data files and reads it, but may not change or delete any
-- of it (nor may anyone while the tables' triggers stand). It may not delete anything, nor
-- change the tables. After an upgrade of the program, let it bring the tables up to date as
-- in step 1 before the lab's PCs use it.

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'teskar7_lab') THEN
        CREATE ROLE teskar7_lab LOGIN;
    END IF;
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO teskar7_lab', current_database());
END
$$;

GRANT USAGE ON SCHEMA public TO teskar7_lab;
REVOKE CREATE ON SCHEMA public FROM teskar7_lab;
GRANT SELECT ON schema_info TO teskar7_lab;
GRANT SELECT, INSERT ON transfer, data_file, observation, sighting TO teskar7_lab;
GRANT UPDATE ON data_file, observation, sighting TO teskar7_lab;
GRANT SELECT, INSERT ON file_change, file_change_row TO teskar7_lab;
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO teskar7_lab;
REVOKE DELETE, TRUNCATE ON ALL TABLES IN SCHEMA public FROM teskar7_lab;
