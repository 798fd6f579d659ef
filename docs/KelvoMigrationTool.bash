# bash completion for KelvoMigrationTool                                  -*- shell-script -*-
# Installed as share/bash-completion/completions/KelvoMigrationTool, where bash-completion loads it
# on first use; or source it from ~/.bashrc. Keep the words in step with the program's help
# (tests/package/docs_test.py checks that every command and flag it shows is named here).

_KelvoMigrationTool_words() {
    case $1 in
    root) echo "export import help -h --help -v --version" ;;
    export) echo "all check device preference group link configCenter customevent action notification job" ;;
    import) echo "all check validate plan verify device preference group link configcenter customevent action notification job" ;;
    export-flags)
        echo "--source-scheme --source-host --source-port --source-username --source-password" \
            "--source-password-file --source-cacert --source-insecure --stall-limit --min-rate --installation" \
            "--progress --no-progress -h --help"
        ;;
    import-flags)
        echo "--dest-scheme --dest-host --dest-port --dest-username --dest-password" \
            "--dest-password-file --dest-cacert --dest-insecure --stall-limit --min-rate --installation" \
            "--accept-export-problems --progress --no-progress -h --help"
        ;;
    import-plan-flags) echo "--detailed-exitcode --json --resend" ;;
    import-verify-flags) echo "--problems --json" ;;
    import-all-flags) echo "--resend --assume-none-imported --retry-in-doubt" ;;
    import-check-flags) echo "--assume-none-imported" ;;
    document-flags) echo "--json" ;;
    esac
}

_KelvoMigrationTool() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The value of a flag that takes one.
    case $prev in
    --source-scheme | --dest-scheme)
        mapfile -t COMPREPLY < <(compgen -W "http https" -- "$cur")
        return
        ;;
    --source-cacert | --dest-cacert | --source-password-file | --dest-password-file)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --installation)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --source-host | --source-port | --source-username | --source-password | \
        --dest-host | --dest-port | --dest-username | --dest-password | --stall-limit | --min-rate)
        return
        ;;
    esac

    # The group and the subcommand named so far; flags and their values are skipped.
    local group="" sub="" word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --source-scheme | --source-host | --source-port | --source-username | --source-password | \
            --source-password-file | --source-cacert | --dest-scheme | --dest-host | --dest-port | \
            --dest-username | --dest-password | --dest-password-file | --dest-cacert | --stall-limit | \
            --min-rate | --installation)
            ((i++))
            ;;
        -*) ;;
        *)
            if [ -z "$group" ]; then
                group=$word
            elif [ -z "$sub" ]; then
                sub=$word
            fi
            ;;
        esac
    done

    local words
    case $group in
    "") words=$(_KelvoMigrationTool_words root) ;;
    help)
        case $sub in
        "") words="export import" ;;
        export | import) words=$(_KelvoMigrationTool_words "$sub") ;;
        esac
        ;;
    export | import)
        words=$(_KelvoMigrationTool_words "$group-flags")
        if [ -z "$sub" ]; then
            words="$(_KelvoMigrationTool_words "$group") $words"
        else
            case "$group $sub" in
            "import plan") words="$words $(_KelvoMigrationTool_words import-plan-flags)" ;;
            "import verify") words="$words $(_KelvoMigrationTool_words import-verify-flags)" ;;
            "import all") words="$words $(_KelvoMigrationTool_words import-all-flags)" ;;
            "import check")
                words="$words $(_KelvoMigrationTool_words import-check-flags) $(_KelvoMigrationTool_words document-flags)"
                ;;
            "export check" | "import validate")
                words="$words $(_KelvoMigrationTool_words document-flags)"
                ;;
            esac
        fi
        ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}

# By name, and as the administrators run it: from the installation's bin directory.
complete -F _KelvoMigrationTool KelvoMigrationTool ./KelvoMigrationTool
